/*
 * Gets DigiKey OAuth access tokens by the client-credentials grant and caches them on the client.
 * get_access_token first tries the cached token under the slot's lock, then takes the separate
 * fetching mutex so only one caller requests at a time, checks the cache again, and fetches
 * through client.shared_token when set. fetch_token posts the form, passes the answer to
 * record_answer, and maps transport, HTTP and parse failures to DigikeyError, keeping the client
 * secret out of every message. A token is kept for four fifths of its stated lifetime.
 */
#include "digikey/token.h"

#include <algorithm>
#include <cstdint>

#include <nlohmann/json.hpp>

#include "base/json_members.h"
#include "base/json_text.h"
#include "base/outside_text.h"
#include "digikey/quota.h"
#include "digikey/redact.h"

using nlohmann::json;

namespace {

// Used when expires_in is missing or not a non-negative integer.
constexpr uint64_t DEFAULT_LIFETIME_S = 480;
// Far beyond any real token, and small enough that the clock arithmetic cannot overflow.
constexpr uint64_t MAX_LIFETIME_S = 100ull * 365 * 24 * 3600;

// Four fifths of a non-negative integer expires_in, truncated; else the default.
std::chrono::seconds lifetime(const json& answer) {
  uint64_t seconds = DEFAULT_LIFETIME_S;
  const json* expires_in = find_member(answer, "expires_in");
  if (auto n = expires_in ? non_negative_integer(*expires_in) : std::nullopt)
    seconds = *n / 5 * 4 + *n % 5 * 4 / 5;  // n * 4 / 5 without overflow
  return std::chrono::seconds(std::min(seconds, MAX_LIFETIME_S));
}

std::unexpected<DigikeyError> failure(std::string message, std::optional<long> status = std::nullopt,
                                      DigikeyOutage outage = DigikeyOutage::none) {
  return std::unexpected(DigikeyError{status, std::move(message), outage});
}

DigikeyResult<TokenGrant> fetch_token(DigikeyClient& client) {
  // An origin that failed to resolve becomes the error message.
  if (!client.origin) return failure(client.origin.error());
  const auto& [client_id, client_secret] = client.credentials;

  HttpRequest request{.method = "POST",
                      .url = token_url(*client.origin),
                      .timeout = client.timeout,
                      .connect_timeout = client.timeout};
  request.headers = {{"Content-Type", "application/x-www-form-urlencoded"}};
  request.body = form_encode(
      {{"client_id", client_id}, {"client_secret", client_secret}, {"grant_type", "client_credentials"}});
  auto response = client.send(request);
  if (!response)
    return failure("OAuth token request failed: " + redacted_outside_text(response.error(), client_secret),
                   std::nullopt, transport_outage(response.error()));
  // An error from record_answer is returned in place of the status check below.
  if (auto limited = record_answer(client, *response)) return std::unexpected(*limited);
  // Status 500 and above is marked a server outage; a 4xx answer keeps its status with no outage.
  if (response->status >= 400)
    return failure("OAuth token request failed: HTTP " + std::to_string(response->status) + ": " +
                       redacted_outside_text(std::move(response->body), client_secret),
                   response->status, response->status >= 500 ? DigikeyOutage::server_error : DigikeyOutage::none);

  // Parse errors quote what they read; keep an echoed secret out of them.
  auto parsed = parse_json_text(redact_secret(std::move(response->body), client_secret));
  if (!parsed) return failure("OAuth response parse: " + outside_text(parsed.error()));
  const json& answer = *parsed;
  const json* token = find_member(answer, "access_token");
  // The quoted answer comes from the already redacted body, and invalid UTF-8 is replaced so the
  // dump cannot throw.
  if (!token || !token->is_string())
    return failure("OAuth response missing access_token: " +
                   outside_text(answer.dump(-1, ' ', false, json::error_handler_t::replace)));

  return TokenGrant{token->get<std::string>(), lifetime(answer)};
}

std::optional<std::string> token_in_date(DigikeyClient& client) {
  TokenSlot& slot = client.token;
  std::lock_guard guard(slot.lock);
  // The token counts only while the clock is strictly before its expiry.
  if (slot.token && slot.expires_at && client.now() < *slot.expires_at) return slot.token;
  return std::nullopt;
}

}  // namespace

DigikeyResult<std::string> get_access_token(DigikeyClient& client) {
  if (!has_credentials(client.credentials))
    return failure("DIGIKEY_CLIENT_ID and DIGIKEY_CLIENT_SECRET must be set");
  if (auto token = token_in_date(client)) return *token;
  // The fetching mutex is held across the request, so concurrent callers wait for one fetch; cache
  // readers only take slot.lock and are not blocked.
  std::lock_guard one_request(client.token.fetching);
  // Whoever held `fetching` before us may have just stored a token.
  if (auto token = token_in_date(client)) return *token;
  auto ask = [&client] { return fetch_token(client); };
  auto grant = client.shared_token ? client.shared_token(ask) : ask();
  if (!grant) {
    // Failures from either path have the client secret removed before they leave.
    grant.error().message = redact_secret(std::move(grant.error().message), client.credentials.client_secret);
    return std::unexpected(std::move(grant.error()));
  }
  // Expiry is measured from when the grant arrived, not from when the request began.
  auto expires_at = client.now() + grant->lifetime;
  // Stored while fetching is still held, so the next caller's second check sees this token.
  std::lock_guard guard(client.token.lock);
  client.token.token = grant->token;
  client.token.expires_at = expires_at;
  return grant->token;
}
