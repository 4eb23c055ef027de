/*
 * Builds a DigikeyClient from environment variables. has_credentials needs both texts non-empty,
 * and transport_outage maps is_timeout's answer onto timeout or unreachable.
 */
#include "digikey/client.h"

#include "base/decimal.h"
#include "base/env_text.h"

bool has_credentials(const DigikeyCredentials& credentials) {
  return !credentials.client_id.empty() && !credentials.client_secret.empty();
}

DigikeyOutage transport_outage(std::string_view http_error) {
  return is_timeout(http_error) ? DigikeyOutage::timeout : DigikeyOutage::unreachable;
}

namespace {

// Tests of DigiKey timing out need not wait the full 30 seconds for it.
std::chrono::milliseconds exchange_limit() {
#ifdef ORVANE_TEST_SETTINGS
  if (auto text = env_text("ORVANE_TEST_DIGIKEY_TIMEOUT_MS"))
    if (auto ms = read_decimal(*text, 30000); ms && *ms > 0) return std::chrono::milliseconds(*ms);
#endif
  return std::chrono::milliseconds(30000);
}

}  // namespace

DigikeyClient digikey_client_from_env() {
  return DigikeyClient{
      .credentials = {env_text("DIGIKEY_CLIENT_ID").value_or(""), env_text("DIGIKEY_CLIENT_SECRET").value_or("")},
      .origin = api_origin_from_env(),
      .timeout = exchange_limit(),
  };
}
