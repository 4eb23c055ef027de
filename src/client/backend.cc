#include "client/backend.h"

#include "base/console.h"
#include "base/decimal.h"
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

std::vector<std::string_view> split(std::string_view text, char sep) {
  std::vector<std::string_view> out;
  for (size_t at; (at = text.find(sep)) != std::string_view::npos; text.remove_prefix(at + 1))
    out.push_back(text.substr(0, at));
  out.push_back(text);
  return out;
}

std::string_view trim(std::string_view text) {
  while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
  while (!text.empty() && (text.back() == ' ' || text.back() == '\t')) text.remove_suffix(1);
  return text;
}

// A structured-field string ("...", with \" and \\ escapes), or a bare token as it is.
std::string unquoted(std::string_view value) {
  if (value.size() < 2 || value.front() != '"' || value.back() != '"') return std::string(value);
  std::string out;
  for (size_t i = 1; i + 1 < value.size(); ++i) {
    if (value[i] == '\\' && i + 2 < value.size()) ++i;
    out += value[i];
  }
  return out;
}

std::vector<HttpHeader> token_header(const std::optional<std::string>& token) {
  if (!token) return {};
  return {{"Authorization", "Bearer " + *token}};
}

HttpRequest get(std::string url, std::chrono::milliseconds limit, const std::optional<std::string>& token) {
  return HttpRequest{.url = std::move(url), .headers = token_header(token), .timeout = limit, .connect_timeout = limit};
}

// A backend that asks for an access token says only that it is missing or wrong: what to do is ours to say.
std::string token_refused(const Backend& backend) {
  return "backend at " + backend.base +
         (backend.token ? " refused the access token in ORVANE_API_TOKEN"
                        : " asks for an access token: set ORVANE_API_TOKEN");
}

bool refused_token(const Result<HttpResponse>& answer) { return answer && answer->status == 401; }

// A failed exchange or an answer that does not read as JSON; the reasons quote the backend.
Result<nlohmann::json> parse_answer(const Result<HttpResponse>& answer, const std::string& failed) {
  if (!answer) return std::unexpected(failed + outside_text(answer.error()));
  auto parsed = parse_json_text(answer->body);
  if (!parsed) return std::unexpected("backend JSON parse failed: " + outside_text(parsed.error()));
  return parsed;
}

}  // namespace

std::optional<std::string> api_token_setting() {
  auto token = env_text("ORVANE_API_TOKEN");
  if (!token || token->empty()) return std::nullopt;
  return token;
}

std::optional<std::string> resolve_backend(const std::optional<std::string>& api, const HttpSend& send,
                                           const BackendLimits& limits, const std::optional<std::string>& token) {
  if (api && !api->empty()) return *api;
  std::string local = local_backend();
  // Only whether something answers there counts, a redirect included.
  HttpRequest probe = get(local + "/health", limits.probe, token);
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

Result<ActionAnswer> post_action(const Backend& backend, const nlohmann::json& body) {
  HttpRequest request{.method = "POST",
                      .url = action_url(backend.base),
                      .headers = {{"Content-Type", "application/json"}},
                      .body = body.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace),
                      .timeout = backend.limits.action,
                      .connect_timeout = backend.limits.action};
  for (auto& header : token_header(backend.token)) request.headers.push_back(std::move(header));
  auto answer = backend.send(request);
  if (refused_token(answer)) return std::unexpected(token_refused(backend));
  auto parsed = parse_answer(answer, "backend POST failed: ");
  if (!parsed) return std::unexpected(parsed.error());
  ActionAnswer out{.body = std::move(*parsed)};
  for (const char* name : {"Age", "Cache-Status"})
    if (auto value = find_header(answer->headers, name)) out.cache_headers.push_back({name, std::string(*value)});
  return out;
}

Result<std::optional<nlohmann::json>> post_action_lines(const Backend& backend, const nlohmann::json& body,
                                                        const std::function<bool(std::string_view line)>& on_line,
                                                        const std::function<bool()>& go_on) {
  HttpRequest request{.method = "POST",
                      .url = action_url(backend.base),
                      .headers = {{"Content-Type", "application/json"}, {"Accept", "application/x-ndjson"}},
                      .body = body.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace),
                      .timeout = backend.limits.bom,
                      .connect_timeout = backend.limits.action};
  for (auto& header : token_header(backend.token)) request.headers.push_back(std::move(header));
  bool streamed = false;
  std::string whole;  // an answer that is not streamed: an error, kept to be read whole
  HttpLineReader reader{
      .head = [&streamed](long status, const std::vector<HttpHeader>& headers) {
        auto type = find_header(headers, "Content-Type");
        streamed = status == 200 && type && type->starts_with("application/x-ndjson");
        return true;
      },
      .line = [&](std::string_view line) {
        if (streamed) return on_line(line);
        whole.append(line).append("\n");
        return true;
      },
      .go_on = go_on};
  auto answer = backend.send_lines(request, reader);
  if (!answer) return std::unexpected("backend POST failed: " + answer.error());
  if (answer->status == 401) return std::unexpected(token_refused(backend));
  if (streamed) return std::nullopt;
  auto parsed = parse_json_text(whole);
  if (!parsed)
    return std::unexpected("backend POST failed: HTTP " + std::to_string(answer->status) + " answer is not JSON");
  return std::optional<nlohmann::json>(std::move(*parsed));
}

std::optional<Staleness> staleness(const std::vector<HttpHeader>& headers) {
  auto status = find_header(headers, "Cache-Status");
  auto age = find_header(headers, "Age");
  if (!status || !age) return std::nullopt;
  auto seconds = read_decimal(*age, UINT64_MAX);
  if (!seconds) return std::nullopt;
  // A list of caches, nearest to the origin first; proxies in between may add entries of their own.
  for (std::string_view entry : split(*status, ',')) {
    std::vector<std::string_view> params = split(entry, ';');
    if (params.empty() || trim(params[0]) != "orvane-digikey") continue;
    bool stale = false;
    std::string reason;
    for (size_t i = 1; i < params.size(); ++i) {
      std::string_view p = trim(params[i]);
      if (p == "fwd=stale") stale = true;
      if (p.starts_with("detail=")) reason = outside_text(unquoted(p.substr(7)));
    }
    if (stale) return Staleness{*seconds, reason.empty() ? "DigiKey unavailable" : reason};
  }
  return std::nullopt;
}

std::string stale_note(const Staleness& stale) { return stale_note(stale.age_s, stale.reason); }

Result<nlohmann::json> fetch_backend_health(const Backend& backend) {
  auto answer = backend.send(get(health_url(backend.base, backend.face), backend.limits.health, backend.token));
  if (refused_token(answer)) return std::unexpected(token_refused(backend));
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
