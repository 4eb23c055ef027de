#include "app/mod/routes.h"

#include "app/mod/app_http.h"
#include "app/mod/console_channel.h"
#include "app/mod/eval_channel.h"
#include "app/mod/origin.h"
#include "digikey/outside_text.h"
#include "digikey/utf8.h"
#include "app_icon_svg.h"
#include "app_page_html.h"

using nlohmann::json;

namespace {

HttpAnswer text_reply(std::string_view body, const char* type, const char* cache) {
  return make_answer(200, {{"Content-Type", type}, {"Cache-Control", cache}}, std::string(body));
}

std::string string_member(const json& body, const char* name) {
  if (!body.is_object()) return "";
  auto member = body.find(name);
  return member != body.end() && member->is_string() ? member->get<std::string>() : "";
}

uint64_t limit_member(const json& body) {
  if (!body.is_object()) return DEFAULT_SEARCH_LIMIT;
  auto member = body.find("limit");
  if (member == body.end()) return DEFAULT_SEARCH_LIMIT;
  if (member->is_number_unsigned()) return member->get<uint64_t>();
  if (member->is_number_float()) {
    double v = member->get<double>();
    // 18446744073709551616.0 is 2^64, the first value past uint64_t.
    if (v >= 0 && v < 18446744073709551616.0 && v == static_cast<double>(static_cast<uint64_t>(v)))
      return static_cast<uint64_t>(v);
  }
  return DEFAULT_SEARCH_LIMIT;
}

bool bool_member(const json& body, const char* name) {
  if (!body.is_object()) return false;
  auto member = body.find(name);
  return member != body.end() && member->is_boolean() && member->get<bool>();
}

// The backend's answer, or the 502 that replaces it when the call failed or carries an error.
Result<json> forward(const AppContext& app, const json& action) {
  auto answer = app.backend.post(app.state->backend, action);
  if (!answer) return std::unexpected(answer.error());
  if (answer->is_object()) {
    auto error = answer->find("error");
    if (error != answer->end() && error->is_string())
      return std::unexpected(outside_text(error->get_ref<const std::string&>()));
  }
  return answer;
}

HttpAnswer search(const AppContext& app, const HttpServerRequest& request) {
  auto body = read_json_body(request);
  if (!body) return error_reply(400, body.error());
  std::string keyword = string_member(*body, "keyword");
  if (trim_white_space(keyword).empty()) return error_reply(400, "keyword is required");
  json action = {{"action", "search"},
                 {"inStockOnly", bool_member(*body, "inStockOnly")},
                 {"keyword", keyword},
                 {"limit", limit_member(*body)}};
  auto answer = forward(app, action);
  if (!answer) return error_reply(502, answer.error());

  AppState& state = *app.state;
  {
    std::lock_guard guard(state.last_query_lock);
    state.last_query = keyword;
  }
  if (auto result = search_result_from_json(*answer)) {
    std::lock_guard guard(state.last_results_lock);
    state.last_results = std::move(*result);
  }
  return json_reply(200, *answer);
}

HttpAnswer part(const AppContext& app, const HttpServerRequest& request) {
  auto body = read_json_body(request);
  if (!body) return error_reply(400, body.error());
  std::string part_number = string_member(*body, "partNumber");
  if (trim_white_space(part_number).empty()) return error_reply(400, "partNumber is required");
  auto answer = forward(app, json{{"action", "part"}, {"partNumber", part_number}});
  if (!answer) return error_reply(502, answer.error());
  return json_reply(200, *answer);
}

HttpAnswer health(const AppContext& app) {
  auto answer = app.backend.get(backend_health_url(app.state->backend));
  if (!answer) return json_reply(502, json{{"backend", app.state->backend}, {"error", answer.error()}});
  return json_reply(200, *answer);
}

HttpAnswer snapshot(const AppContext& app) {
  AppState& state = *app.state;
  std::optional<std::string> query;
  {
    std::lock_guard guard(state.last_query_lock);
    query = state.last_query;
  }
  std::optional<SearchResult> results;
  {
    std::lock_guard guard(state.last_results_lock);
    results = state.last_results;
  }
  return json_reply(200, json{{"backend", state.backend},
                              {"dev", state.dev},
                              {"last_query", query ? json(*query) : json(nullptr)},
                              {"last_results", results ? to_json(*results) : json(nullptr)}});
}

HttpAnswer shutdown(const AppContext& app) {
  if (app.remove_tab) app.remove_tab();
  HttpAnswer answer = json_reply(200, json{{"ok", true}, {"shutdown", true}});
  answer.stop_after_sending = true;
  return answer;
}

}  // namespace

HttpAnswer handle_app_request(const AppContext& app, const HttpServerRequest& request) {
  if (!origin_allowed(request, app.origins)) return error_reply(403, "cross-origin request refused");

  const std::string& method = request.method;
  std::string_view path = request_path(request);
  AppState& state = *app.state;
  const bool dev = state.dev;

  if (method == "GET") {
    if (path == "/" || path == "/index.html") {
      if (!app.page) return text_reply(app_page_html, "text/html; charset=utf-8", "no-cache");
      return {.status = 200,
              .headers = {{"Content-Type", "text/html; charset=utf-8"}, {"Cache-Control", "no-cache"}},
              .body = app.page};
    }
    if (path == "/favicon.svg") return text_reply(app_icon_svg, "image/svg+xml", "max-age=86400");
    if (path == "/state") return snapshot(app);
    if (path == "/backend-health") return health(app);
    if (path == "/console") return list_console(state);
    if (dev && path == "/eval/pending") return take_pending_eval(state);
    if (dev && path.starts_with("/eval/")) return eval_result(state, path);
  } else if (method == "POST") {
    if (path == "/search") return search(app, request);
    if (path == "/part") return part(app, request);
    if (path == "/console") return post_console(state, request);
    if (dev && path == "/eval") return submit_eval(state, request);
    if (dev && path.starts_with("/eval/") && path.ends_with("/result")) return store_eval_result(state, path, request);
    if (path == "/shutdown") return shutdown(app);
  } else if (method == "DELETE") {
    if (path == "/console") return clear_console(state);
  }
  return error_reply(404, "unknown endpoint: " + method + " " + std::string(path));
}
