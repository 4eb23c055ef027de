/*
 * Builds JSON answers for the app's routes and reads a request's JSON body and path. error_reply
 * wraps its message through json_reply, so error answers carry the same headers as any other.
 */
#include "app/mod/app_http.h"

#include "base/json_text.h"
#include "base/outside_text.h"
#include "base/utf8.h"

using nlohmann::json;

HttpAnswer json_reply(unsigned status, const json& value) {
  // Paths and methods echoed in errors are raw request bytes; never let them abort a dump.
  return make_answer(status, {{"Content-Type", "application/json"}, {"Cache-Control", "no-cache"}},
                     value.dump(-1, ' ', false, json::error_handler_t::replace));
}

HttpAnswer error_reply(unsigned status, const std::string& message) {
  return json_reply(status, json{{"error", message}});
}

Result<json> read_json_body(const HttpServerRequest& request) {
  if (!valid_utf8(request.body)) return std::unexpected("read body: not valid UTF-8");
  // Empty text passes the UTF-8 check and reads as JSON null instead of a parse error.
  if (request.body.empty()) return json(nullptr);
  auto value = parse_json_text(request.body);
  if (!value) return std::unexpected("parse JSON: " + outside_text(value.error()));
  return value;
}

std::string_view request_path(const HttpServerRequest& request) {
  std::string_view target = request.target;
  // With no "?", find gives npos and substr keeps the whole target; "/a?b?c" gives "/a".
  return target.substr(0, target.find('?'));
}
