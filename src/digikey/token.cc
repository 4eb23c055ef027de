#include "digikey/token.h"

#include <algorithm>
#include <cstdint>
#include <mutex>
#include <optional>

#include <nlohmann/json.hpp>

#include "digikey/api_origin.h"
#include "digikey/json_text.h"
#include "digikey/outside_text.h"
#include "digikey/redact.h"
#include "net/http_client.h"

using nlohmann::json;

namespace {

struct TokenCache {
  std::mutex lock;
  std::optional<std::string> token;
  std::optional<std::chrono::steady_clock::time_point> expires_at;
};

TokenCache& token_cache() {
  static TokenCache cache;
  return cache;
}

constexpr uint64_t DEFAULT_LIFETIME_S = 480;
// Far beyond any real token, and small enough that the clock arithmetic cannot overflow.
constexpr uint64_t MAX_LIFETIME_S = 100ull * 365 * 24 * 3600;

// Four fifths of a non-negative integer expires_in, truncated; else the default.
std::chrono::seconds lifetime(const json& answer) {
  auto it = answer.find("expires_in");
  uint64_t seconds = DEFAULT_LIFETIME_S;
  if (it != answer.end() && it->is_number_unsigned()) {
    uint64_t n = it->get<uint64_t>();
    seconds = n / 5 * 4 + n % 5 * 4 / 5;  // n * 4 / 5 without overflow
  } else if (it != answer.end() && it->is_number_integer() && it->get<int64_t>() >= 0) {
    seconds = static_cast<uint64_t>(it->get<int64_t>()) * 4 / 5;
  }
  return std::chrono::seconds(std::min(seconds, MAX_LIFETIME_S));
}

Result<std::string> fetch_token(const std::string& client_id, const std::string& client_secret, const SteadyNow& now) {
  auto origin = api_origin_from_env();
  if (!origin) return std::unexpected(origin.error());

  HttpRequest request{.method = "POST", .url = token_url(*origin)};
  request.headers = {{"Content-Type", "application/x-www-form-urlencoded"}};
  request.body = form_encode(
      {{"client_id", client_id}, {"client_secret", client_secret}, {"grant_type", "client_credentials"}});
  auto response = http_send(request);
  if (!response)
    return std::unexpected("OAuth token request failed: " + redacted_outside_text(response.error(), client_secret));
  if (response->status >= 400)
    return std::unexpected("OAuth token request failed: HTTP " + std::to_string(response->status) + ": " +
                           redacted_outside_text(std::move(response->body), client_secret));

  // Parse errors quote what they read; keep an echoed secret out of them.
  auto parsed = parse_json_text(redact_secret(std::move(response->body), client_secret));
  if (!parsed) return std::unexpected("OAuth response parse: " + outside_text(parsed.error()));
  json answer = std::move(*parsed);
  auto token = answer.is_object() ? answer.find("access_token") : answer.end();
  if (!answer.is_object() || token == answer.end() || !token->is_string())
    return std::unexpected("OAuth response missing access_token: " +
                           outside_text(answer.dump(-1, ' ', false, json::error_handler_t::replace)));

  std::string value = token->get<std::string>();
  auto expires_at = now() + lifetime(answer);
  TokenCache& cache = token_cache();
  std::lock_guard guard(cache.lock);
  cache.token = value;
  cache.expires_at = expires_at;
  return value;
}

}  // namespace

Result<std::string> get_access_token(const std::string& client_id, const std::string& client_secret,
                                     const SteadyNow& now) {
  if (client_id.empty() || client_secret.empty())
    return std::unexpected("DIGIKEY_CLIENT_ID and DIGIKEY_CLIENT_SECRET must be set");
  {
    TokenCache& cache = token_cache();
    std::lock_guard guard(cache.lock);
    if (cache.token && cache.expires_at && now() < *cache.expires_at) return *cache.token;
  }
  auto token = fetch_token(client_id, client_secret, now);
  if (!token) return std::unexpected(redact_secret(std::move(token.error()), client_secret));
  return token;
}

void clear_access_token_cache() {
  TokenCache& cache = token_cache();
  std::lock_guard guard(cache.lock);
  cache.token.reset();
  cache.expires_at.reset();
}
