#include "app/mod/eval_channel.h"

#include "app/mod/app_http.h"
#include "base/json_members.h"

using nlohmann::json;

namespace {

std::string_view strip_leading(std::string_view text, std::string_view prefix) {
  while (!prefix.empty() && text.starts_with(prefix)) text.remove_prefix(prefix.size());
  return text;
}

std::string_view strip_trailing(std::string_view text, std::string_view suffix) {
  while (!suffix.empty() && text.ends_with(suffix)) text.remove_suffix(suffix.size());
  return text;
}

}  // namespace

std::string eval_id(std::chrono::system_clock::time_point now) {
  auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(now.time_since_epoch()).count();
  return "ev" + std::to_string(ns < 0 ? 0 : ns);
}

HttpAnswer submit_eval(AppState& state, const HttpServerRequest& request) {
  auto body = read_json_body(request);
  if (!body) return error_reply(400, body.error());
  std::string code = string_member(*body, "code");
  if (code.empty()) return error_reply(400, "code is required");
  PendingEval eval{eval_id(std::chrono::system_clock::now()), std::move(code)};
  std::string id = eval.id;
  {
    std::lock_guard guard(state.pending_eval_lock);
    state.pending_eval = std::move(eval);  // an eval the page has not fetched yet is dropped
  }
  return json_reply(200, json{{"id", id}});
}

HttpAnswer take_pending_eval(AppState& state) {
  std::optional<PendingEval> eval;
  {
    std::lock_guard guard(state.pending_eval_lock);
    eval.swap(state.pending_eval);
  }
  if (!eval) return json_reply(200, json::object());
  return json_reply(200, json{{"code", eval->code}, {"id", eval->id}});
}

HttpAnswer eval_result(AppState& state, std::string_view path) {
  std::string id(strip_leading(path, "/eval/"));
  std::optional<json> result;
  {
    std::lock_guard guard(state.eval_results_lock);
    auto found = state.eval_results.find(id);
    if (found != state.eval_results.end()) result = found->second;
  }
  if (!result) return json_reply(200, json{{"done", false}});
  return json_reply(200, json{{"done", true}, {"result", std::move(*result)}});
}

HttpAnswer store_eval_result(AppState& state, std::string_view path, const HttpServerRequest& request) {
  std::string id(strip_trailing(strip_leading(path, "/eval/"), "/result"));
  auto body = read_json_body(request);
  if (!body) return error_reply(400, body.error());
  const json* member = find_member(*body, "result");
  json result = member ? *member : json(nullptr);
  {
    std::lock_guard guard(state.eval_results_lock);
    state.eval_results.insert_or_assign(std::move(id), std::move(result));
  }
  return json_reply(200, json{{"ok", true}});
}
