#include "service/routes.h"

#include <strings.h>

#include "service/health.h"
#include "service/landing.h"
#include "service/query.h"
#include "digikey/json_text.h"
#include "digikey/outside_text.h"
#include "digikey/utf8.h"

using nlohmann::json;

namespace {

const std::vector<HttpHeader>& json_headers() {
  static const std::vector<HttpHeader> headers = {
      {"Content-Type", "application/json"},
      {"Access-Control-Allow-Origin", "*"},
      {"Access-Control-Allow-Methods", "GET,POST,OPTIONS"},
      {"Access-Control-Allow-Headers", "Content-Type"},
  };
  return headers;
}

std::string compact(const json& value) { return value.dump(-1, ' ', false, json::error_handler_t::replace); }

std::string string_member(const json& body, const char* name) {
  if (!body.is_object()) return "";
  auto it = body.find(name);
  return it != body.end() && it->is_string() ? it->get<std::string>() : "";
}

uint32_t limit_member(const json& body) {
  if (!body.is_object()) return 10;
  auto it = body.find("limit");
  if (it == body.end()) return 10;
  if (it->is_number_unsigned()) return static_cast<uint32_t>(it->get<uint64_t>());
  if (it->is_number_integer() && it->get<int64_t>() >= 0) return static_cast<uint32_t>(it->get<int64_t>());
  return 10;
}

bool flag_member(const json& body, const char* name) {
  if (!body.is_object()) return false;
  auto it = body.find(name);
  return it != body.end() && it->is_boolean() && it->get<bool>();
}

HttpAnswer lookup_answer(const Result<JsonText>& result) {
  return result ? json_response(200, *result) : error_response(400, result.error());
}

HttpAnswer search(ServiceContext& c, const std::string& keyword, uint32_t limit, bool in_stock_only) {
  if (keyword.size() > MAX_QUERY_BYTES) return error_response(400, "keyword too long");
  return lookup_answer(cached_search(c.digikey, c.cache, c.client_id, c.client_secret, keyword, limit, in_stock_only));
}

HttpAnswer part(ServiceContext& c, const std::string& part_number) {
  if (part_number.size() > MAX_QUERY_BYTES) return error_response(400, "part number too long");
  return lookup_answer(cached_part(c.digikey, c.cache, c.client_id, c.client_secret, part_number));
}

HttpAnswer health(ServiceContext& c, bool live_test) {
  HealthAnswer h = health_report(c.digikey, c.client_id, c.client_secret, c.cache, live_test);
  return json_response(h.status, h.body);
}

std::string query_value(const std::map<std::string, std::string>& query, const char* name) {
  auto it = query.find(name);
  return it == query.end() ? "" : it->second;
}

HttpAnswer post_action(ServiceContext& c, const std::string& text) {
  if (!valid_utf8(text)) return error_response(400, "read body");
  if (!json_depth_within_limit(text)) return error_response(400, "invalid JSON: nested too deeply");
  auto parsed = parse_json_text(text);
  if (!parsed) return error_response(400, "invalid JSON");
  const json& body = *parsed;

  std::string action = string_member(body, "action");
  if (action == "search")
    return search(c, string_member(body, "keyword"), limit_member(body), flag_member(body, "inStockOnly"));
  if (action == "part") return part(c, string_member(body, "partNumber"));
  if (action == "health") return health(c, false);
  return error_response(400, "unknown action: '" + outside_text(action) + "'. Try: search, part, health");
}

bool accepts_html(const HttpServerRequest& request) {
  for (const auto& h : request.headers)
    if (h.name.size() == 6 && strncasecmp(h.name.c_str(), "Accept", 6) == 0 &&
        h.value.find("text/html") != std::string::npos)
      return true;
  return false;
}

}  // namespace

HttpAnswer json_response(unsigned status, JsonText body) {
  HttpAnswer answer{status, json_headers()};
  answer.mapped_body = std::move(body);
  return answer;
}

HttpAnswer json_response(unsigned status, const json& body) {
  return HttpAnswer{status, json_headers(), std::make_shared<const std::string>(compact(body))};
}

HttpAnswer error_response(unsigned status, const std::string& message) {
  return json_response(status, json{{"error", message}});
}

std::string route_path(std::string_view target) {
  std::string_view path = target.substr(0, target.find('?'));
  while (!path.empty() && path.back() == '/') path.remove_suffix(1);
  return path.empty() ? "/" : std::string(path);
}

HttpAnswer handle_request(ServiceContext& c, const HttpServerRequest& request) {
  const std::string& method = request.method;
  if (method == "OPTIONS") return json_response(204, json::object());

  const std::string path = route_path(request.target);
  if (method == "GET") {
    if (path == "/" && accepts_html(request))
      return make_answer(200, {{"Content-Type", "text/html; charset=utf-8"}},
                         render_landing_page(c.landing_page, request.headers, c.port,
                                             !c.client_id.empty() && !c.client_secret.empty()));
    if (path == "/health") return health(c, true);
    if (path == "/search") {
      auto query = parse_query(request.target);
      auto limit = query.find("limit");
      return search(c, query_value(query, "keyword"), limit == query.end() ? 10 : parse_limit(limit->second),
                    query_value(query, "inStockOnly") == "true");
    }
    if (path == "/part") return part(c, query_value(parse_query(request.target), "partNumber"));
  }
  if (method == "POST" && path == "/") return post_action(c, request.body);
  return error_response(404, "unknown endpoint: " + method + " " + path);
}
