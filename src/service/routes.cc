#include "service/routes.h"

#include <strings.h>

#include "service/health.h"
#include "service/landing.h"
#include "service/query.h"
#include "base/json_members.h"
#include "base/json_text.h"
#include "base/utf8.h"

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

// A non-negative integer limit keeps its low 32 bits; anything else is the default 10.
uint32_t limit_member(const json& body) {
  const json* limit = find_member(body, "limit");
  auto n = limit ? non_negative_integer(*limit) : std::nullopt;
  return n ? static_cast<uint32_t>(*n) : 10;
}

// Whatever went wrong with DigiKey, the request is answered 400 with the message.
HttpAnswer lookup_answer(const DigikeyResult<CachedAnswer>& result) {
  return result ? json_response(200, result->text) : error_response(400, result.error().message);
}

// The answer of `work`, which waits on DigiKey: made on a worker while the connection is parked,
// so the loop goes on answering everyone else.
HttpAnswer upstream(ServiceContext& c, std::function<HttpAnswer()> work) {
  if (c.upstream == nullptr) return work();
  return deferred_answer([&c, work = std::move(work)](HttpRespond respond) {
    c.upstream->post([work, respond] { respond(work()); });
  });
}

// A cache miss. Requests for a key that is already being asked of DigiKey join that call;
// the one that asks looks the cache up again first, since a call may have just finished.
HttpAnswer miss(ServiceContext& c, const std::string& key, std::function<HttpAnswer()> ask) {
  if (c.upstream == nullptr) return ask();
  return deferred_answer([&c, key, ask = std::move(ask)](HttpRespond respond) {
    if (!join(c.inflight, key, std::move(respond))) return;
    c.upstream->post([&c, key, ask] {
      HttpAnswer answer;
      try {
        answer = ask();
      } catch (const std::exception&) {
        answer = error_response(500, "internal error");
      }
      finish(c.inflight, key, answer);
    });
  });
}

HttpAnswer search(ServiceContext& c, const std::string& keyword, uint32_t limit, bool in_stock_only) {
  std::string key = search_key(keyword, limit, in_stock_only);
  if (auto hit = fresh_hit(c.cache, key)) return json_response(200, hit->text);
  return miss(c, key, [&c, keyword, limit, in_stock_only] {
    return lookup_answer(cached_search(c.digikey, c.cache, keyword, limit, in_stock_only));
  });
}

HttpAnswer part(ServiceContext& c, const std::string& part_number) {
  std::string key = part_key(part_number);
  if (auto hit = fresh_hit(c.cache, key)) return json_response(200, hit->text);
  return miss(c, key, [&c, part_number] {
    return lookup_answer(cached_part(c.digikey, c.cache, part_number));
  });
}

HttpAnswer health(ServiceContext& c, bool live_test) {
  auto report = [&c, live_test] {
    HealthAnswer h = health_report(c.digikey, c.has_credentials, c.cache, live_test, c.demo);
    return json_response(h.status, h.body);
  };
  // Only the live test waits on DigiKey; the rest of the report is answered at once.
  return live_test ? upstream(c, report) : report();
}

std::string query_value(const std::map<std::string, std::string>& query, const char* name) {
  auto it = query.find(name);
  return it == query.end() ? "" : it->second;
}

HttpAnswer post_action(ServiceContext& c, const std::string& text) {
  if (!valid_utf8(text)) return error_response(400, "read body");
  auto parsed = parse_json_text(text);
  if (!parsed)
    return error_response(400, parsed.error() == JSON_TOO_DEEP ? "invalid JSON: nested too deeply" : "invalid JSON");
  const json& body = *parsed;

  std::string action = string_member(body, "action");
  if (action == "search")
    return search(c, string_member(body, "keyword"), limit_member(body), flag_member(body, "inStockOnly"));
  if (action == "part") return part(c, string_member(body, "partNumber"));
  if (action == "health") return health(c, false);
  return error_response(400, "unknown action: '" + action + "'. Try: search, part, health");
}

LandingStatus landing_status(const ServiceContext& c) {
  if (c.demo) return LandingStatus::demo;
  return c.has_credentials ? LandingStatus::configured : LandingStatus::not_configured;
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
                         render_landing_page(c.landing_page, request.headers, c.port, landing_status(c)));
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
