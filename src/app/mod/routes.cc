#include "app/mod/routes.h"

#include "app/mod/app_http.h"
#include "app/mod/bom_routes.h"
#include "app/mod/console_channel.h"
#include "app/mod/eval_channel.h"
#include "app/mod/origin.h"
#include "app/mod/page_locale.h"
#include "app_icon_svg.h"
#include "app_page_html.h"
#include "base/json_members.h"
#include "base/utf8.h"
#include "bom/priced_bom_json.h"
#include "client/backend.h"

using nlohmann::json;

namespace {

HttpAnswer text_reply(std::string_view body, const char* type, const char* cache) {
  return make_answer(200, {{"Content-Type", type}, {"Cache-Control", cache}}, std::string(body));
}

// Any JSON number holding a non-negative integer, 7.0 included, goes on unchanged; else the default.
uint64_t limit_member(const json& body) {
  return whole_number_member(body, "limit", true).value_or(DEFAULT_SEARCH_LIMIT);
}

// The backend's answer, or the 502 that replaces it when the call failed or carries an error.
Result<ActionAnswer> forward(const AppContext& app, const json& action) {
  auto answer = post_action(app_backend(app), action);
  if (!answer) return std::unexpected(answer.error());
  if (auto error = answer_error(answer->body)) return std::unexpected(*error);
  return answer;
}

// The backend's answer passed on with its Age and Cache-Status, so the page can tell an expired one.
HttpAnswer forwarded_reply(const ActionAnswer& answer) {
  HttpAnswer reply = json_reply(200, answer.body);
  reply.headers.insert(reply.headers.end(), answer.cache_headers.begin(), answer.cache_headers.end());
  return reply;
}

HttpAnswer search(const AppContext& app, const HttpServerRequest& request) {
  auto body = read_json_body(request);
  if (!body) return error_reply(400, body.error());
  std::string keyword = string_member(*body, "keyword");
  if (trim_white_space(keyword).empty()) return error_reply(400, "keyword is required");
  auto locale = page_locale(*body);
  if (!locale) return error_reply(400, locale.error());
  auto answer =
      forward(app, with_locale(search_action(keyword, limit_member(*body), flag_member(*body, "inStockOnly")), *locale));
  if (!answer) return error_reply(502, answer.error());

  AppState& state = *app.state;
  {
    std::lock_guard guard(state.last_query_lock);
    state.last_query = keyword;
  }
  if (auto result = search_result_from_json(answer->body)) {
    std::lock_guard guard(state.last_results_lock);
    state.last_results = std::move(*result);
  }
  return forwarded_reply(*answer);
}

HttpAnswer part(const AppContext& app, const HttpServerRequest& request) {
  auto body = read_json_body(request);
  if (!body) return error_reply(400, body.error());
  std::string part_number = string_member(*body, "partNumber");
  if (trim_white_space(part_number).empty()) return error_reply(400, "partNumber is required");
  auto locale = page_locale(*body);
  if (!locale) return error_reply(400, locale.error());
  auto answer = forward(app, with_locale(part_action(part_number), *locale));
  if (!answer) return error_reply(502, answer.error());
  return forwarded_reply(*answer);
}

HttpAnswer health(const AppContext& app) {
  auto answer = fetch_backend_health(app_backend(app));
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
  std::optional<PricedBom> bom;
  {
    std::lock_guard guard(state.last_bom_lock);
    bom = state.last_bom;
  }
  return json_reply(200, json{{"backend", state.backend},
                              {"dev", state.dev},
                              {"last_bom", bom ? priced_bom_json(*bom) : json(nullptr)},
                              {"last_query", query ? json(*query) : json(nullptr)},
                              {"last_results", results ? to_json(*results) : json(nullptr)}});
}

HttpAnswer shutdown(const AppContext& app) {
  if (app.remove_tab) app.remove_tab();
  app.state->shutdown_requested = true;
  HttpAnswer answer = json_reply(200, json{{"ok", true}, {"shutdown", true}});
  answer.stop_after_sending = true;
  return answer;
}

// The answer of `work`, computed off the loop when the context can: the loop keeps serving the page,
// its channels and other searches while a backend or orvane-cli takes its time.
HttpAnswer off_loop(const AppContext& app, std::function<HttpAnswer()> work) {
  if (!app.run_later) return work();
  return deferred_answer([&app, work = std::move(work)](HttpRespond respond) {
    app.run_later([work, respond] {
      try {
        respond(work());
      } catch (const std::exception& e) {
        respond(error_reply(500, std::string("internal error: ") + e.what()));
      }
    });
  });
}

}  // namespace

Backend app_backend(const AppContext& app) {
  return Backend{.base = app.state->backend,
                 .face = BackendFace::app,
                 .send = app.backend_send,
                 .send_lines = app.backend_send_lines,
                 .token = app.state->backend_token};
}

HttpAnswer handle_app_request(const AppContext& app, const HttpServerRequest& request) {
  const std::string& method = request.method;
  std::string_view path = request_path(request);

  // Pages of other sites, and of other ports of this one, must not reach the app: not under another name for
  // the loopback address, not with their Origin, and not with a plain GET that sends no Origin (which could
  // still take the pending eval or trigger a backend call). Only opening the page and its icon from a link
  // elsewhere stays possible.
  if (!host_allowed(request, app.hosts)) return error_reply(403, "host not allowed");
  if (!origin_allowed(request, app.origins)) return error_reply(403, "cross-origin request refused");
  if (auto site = other_site(request); site && !(method == "GET" && (path == "/" || path == "/favicon.svg")))
    return error_reply(403, *site + " request refused");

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
    if (path == "/backend-health") return off_loop(app, [&app] { return health(app); });
    if (path == "/console") return list_console(state);
    if (dev && path == "/eval/pending") return take_pending_eval(state);
    if (dev && path.starts_with("/eval/")) return eval_result(state, path);
  } else if (method == "POST") {
    if (path == "/search") return off_loop(app, [&app, request] { return search(app, request); });
    if (path == "/part") return off_loop(app, [&app, request] { return part(app, request); });
    // Reading a large BOM takes milliseconds: off the loop too.
    if (path == "/bom") return off_loop(app, [&app, request] { return start_bom_pricing(app, request); });
    if (path == "/bom/stop") return stop_bom_pricing(state, request);
    if (path == "/bom/csv") return off_loop(app, [request] { return priced_bom_csv_reply(request); });
    if (path == "/bom/choose") return off_loop(app, [request] { return chosen_bom_reply(request); });
    if (path == "/console") return post_console(state, request);
    if (dev && path == "/eval") return submit_eval(state, request);
    if (dev && path.starts_with("/eval/") && path.ends_with("/result")) return store_eval_result(state, path, request);
    if (path == "/shutdown") return off_loop(app, [&app] { return shutdown(app); });
  } else if (method == "DELETE") {
    if (path == "/console") return clear_console(state);
  }
  return error_reply(404, "unknown endpoint: " + method + " " + std::string(path));
}
