/*
 * Talks to a backend over HTTP. It picks the backend to use, posts JSON actions to it and fetches
 * its health document. With no backend, it falls back to DigiKey credentials read from the
 * environment. Each call sends one request through http_send with timeouts from BackendLimits, and
 * failure texts pass through outside_text.
 */
#include "cli/backend.h"

#include <cstdlib>

#include "digikey/json_text.h"
#include "digikey/outside_text.h"
#include "main/console.h"
#include "net/http_client.h"

namespace {

// An unset variable reads as an empty string, so unset and empty look the same to callers.
std::string env_text(const char* name) {
  const char* value = std::getenv(name);
  return value ? value : "";
}

}  // namespace

std::optional<std::string> resolve_backend(const std::optional<std::string>& api, const BackendLimits& limits) {
  // A non-empty --api wins without any probe. Otherwise the default backend is taken only if its
  // /health answers with a status below 400 within the probe timeout.
  if (api && !api->empty()) return *api;
  HttpRequest probe{.url = std::string(DEFAULT_BACKEND) + "/health", .timeout = limits.probe,
                    .connect_timeout = limits.probe, .redirect_is_error = false};
  auto answer = http_send(probe);
  if (answer && answer->status < 400) return std::string(DEFAULT_BACKEND);
  return std::nullopt;
}

Result<nlohmann::json> post_action(const std::string& base, const nlohmann::json& body, const BackendLimits& limits) {
  HttpRequest request{.method = "POST",
                      .url = base.ends_with('/') ? base : base + "/",
                      .headers = {{"Content-Type", "application/json"}},
                      .body = body.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace),
                      .timeout = limits.action,
                      .connect_timeout = limits.action};
  auto answer = http_send(request);
  // The HTTP status is not looked at here: any body that parses as JSON is returned.
  if (!answer) return std::unexpected("backend POST failed: " + outside_text(answer.error()));
  auto parsed = parse_json_text(answer->body);
  if (!parsed) return std::unexpected("backend JSON parse failed: " + outside_text(parsed.error()));
  return parsed;
}

Result<nlohmann::json> fetch_backend_health(const std::string& base, const BackendLimits& limits) {
  // Exactly one slash joins the base and "health", whether or not the base ends in one.
  HttpRequest request{.url = base.ends_with('/') ? base + "health" : base + "/health",
                      .timeout = limits.health,
                      .connect_timeout = limits.health};
  auto answer = http_send(request);
  if (!answer) return std::unexpected("backend at " + base + " unreachable: " + outside_text(answer.error()));
  if (answer->status >= 400)
    return std::unexpected("backend at " + base + " unreachable: HTTP status " + std::to_string(answer->status));
  auto parsed = parse_json_text(answer->body);
  if (!parsed) return std::unexpected("JSON: " + outside_text(parsed.error()));
  return parsed;
}

// The notice is printed before the credentials are read; a missing variable gives an empty string.
DirectCredentials enter_direct_mode(const std::string& notice) {
  warn_line(notice);
  return {env_text("DIGIKEY_CLIENT_ID"), env_text("DIGIKEY_CLIENT_SECRET")};
}
