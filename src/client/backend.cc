#include "client/backend.h"

#include "base/json_text.h"
#include "net/http_client.h"

std::optional<std::string> resolve_backend(const std::optional<std::string>& api, const BackendLimits& limits) {
  if (api && !api->empty()) return *api;
  HttpRequest probe{.url = std::string(DEFAULT_BACKEND) + "/health", .timeout = limits.probe,
                    .connect_timeout = limits.probe};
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
  if (!answer) return std::unexpected("backend POST failed: " + answer.error());
  auto parsed = parse_json_text(answer->body);
  if (!parsed) return std::unexpected("backend JSON parse failed: " + parsed.error());
  return parsed;
}

Result<nlohmann::json> fetch_backend_health(const std::string& base, const BackendLimits& limits) {
  HttpRequest request{.url = base.ends_with('/') ? base + "health" : base + "/health",
                      .timeout = limits.health,
                      .connect_timeout = limits.health};
  auto answer = http_send(request);
  if (!answer) return std::unexpected("backend at " + base + " unreachable: " + answer.error());
  if (answer->status >= 400)
    return std::unexpected("backend at " + base + " unreachable: HTTP status " + std::to_string(answer->status));
  auto parsed = parse_json_text(answer->body);
  if (!parsed) return std::unexpected("JSON: " + parsed.error());
  return parsed;
}
