#include "client/backend.h"

#include "base/env_text.h"
#include "base/json_members.h"
#include "base/json_text.h"
#include "base/outside_text.h"

namespace {

// The local backend the probe asks. Test builds may name another, so that the integration
// tests need not own port 8777 and cannot meet a service someone left running there.
std::string local_backend() {
#ifdef ORVANE_TEST_SETTINGS
  if (auto test = env_text("ORVANE_TEST_LOCAL_BACKEND"); test && !test->empty()) return *test;
#endif
  return std::string(DEFAULT_BACKEND);
}

HttpRequest get(std::string url, std::chrono::milliseconds limit) {
  return HttpRequest{.url = std::move(url), .timeout = limit, .connect_timeout = limit};
}

// A failed exchange or an answer that does not read as JSON; the reasons quote the backend.
Result<nlohmann::json> parse_answer(const Result<HttpResponse>& answer, const std::string& failed) {
  if (!answer) return std::unexpected(failed + outside_text(answer.error()));
  auto parsed = parse_json_text(answer->body);
  if (!parsed) return std::unexpected("backend JSON parse failed: " + outside_text(parsed.error()));
  return parsed;
}

}  // namespace

std::optional<std::string> resolve_backend(const std::optional<std::string>& api, const HttpSend& send,
                                           const BackendLimits& limits) {
  if (api && !api->empty()) return *api;
  std::string local = local_backend();
  // Only whether something answers there counts, a redirect included.
  HttpRequest probe = get(local + "/health", limits.probe);
  probe.redirect_is_error = false;
  auto answer = send(probe);
  if (answer && answer->status < 400) return local;
  return std::nullopt;
}

std::string named_or_default_backend(const std::optional<std::string>& api) {
  return api && !api->empty() ? *api : std::string(DEFAULT_BACKEND);
}

std::string action_url(const std::string& base) { return base.ends_with('/') ? base : base + "/"; }

std::string health_url(const std::string& base, BackendFace face) {
  if (face == BackendFace::one_shot && base.ends_with('/')) return base + "health";
  return base + "/health";
}

nlohmann::json search_action(const std::string& keyword, uint64_t limit, bool in_stock_only) {
  return {{"action", "search"}, {"keyword", keyword}, {"limit", limit}, {"inStockOnly", in_stock_only}};
}

nlohmann::json part_action(const std::string& part_number) {
  return {{"action", "part"}, {"partNumber", part_number}};
}

Result<nlohmann::json> post_action(const Backend& backend, const nlohmann::json& body) {
  HttpRequest request{.method = "POST",
                      .url = action_url(backend.base),
                      .headers = {{"Content-Type", "application/json"}},
                      .body = body.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace),
                      .timeout = backend.limits.action,
                      .connect_timeout = backend.limits.action};
  return parse_answer(backend.send(request), "backend POST failed: ");
}

Result<nlohmann::json> fetch_backend_health(const Backend& backend) {
  auto answer = backend.send(get(health_url(backend.base, backend.face), backend.limits.health));
  if (backend.face == BackendFace::app) return parse_answer(answer, "backend GET failed: ");
  const std::string unreachable = "backend at " + backend.base + " unreachable: ";
  if (!answer) return std::unexpected(unreachable + outside_text(answer.error()));
  if (answer->status >= 400) return std::unexpected(unreachable + "HTTP status " + std::to_string(answer->status));
  auto parsed = parse_json_text(answer->body);
  if (!parsed) return std::unexpected("JSON: " + outside_text(parsed.error()));
  return parsed;
}

std::optional<std::string> answer_error(const nlohmann::json& answer) {
  const nlohmann::json* error = find_member(answer, "error");
  if (!error || !error->is_string()) return std::nullopt;
  return outside_text(error->get_ref<const std::string&>());
}
