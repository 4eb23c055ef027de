#include "service/routes.h"

#include <strings.h>

#include "service/access_token.h"
#include "service/health.h"
#include "service/landing.h"
#include "service/mcp_endpoint.h"
#include "service/mcp_refusal.h"
#include "service/query.h"
#include "service/request_locale.h"
#include "service/substitutes.h"
#include "base/json_members.h"
#include "base/json_text.h"
#include "base/outside_text.h"
#include "base/utf8.h"

using nlohmann::json;

namespace {

const std::vector<HttpHeader>& json_headers() {
  static const std::vector<HttpHeader> headers = {
      {"Content-Type", "application/json"},
      {"Access-Control-Allow-Origin", "*"},
      {"Access-Control-Allow-Methods", "GET,POST,OPTIONS"},
      {"Access-Control-Allow-Headers", "Authorization, Content-Type"},
  };
  return headers;
}

std::string compact(const json& value) { return value.dump(-1, ' ', false, json::error_handler_t::replace); }

// A non-negative integer limit keeps its low 32 bits; anything else is the default 10.
uint32_t limit_member(const json& body) {
  auto n = whole_number_member(body, "limit");
  return n ? static_cast<uint32_t>(*n) : 10;
}

// The answer with the standard headers that say where it came from (RFC 9211 Cache-Status, Age).
HttpAnswer cached_response(const CachedAnswer& cached) {
  HttpAnswer answer = json_response(200, cached.text);
  switch (cached.use) {
    case CacheUse::hit:
      answer.headers.push_back({"Cache-Status", "orvane-digikey; hit; ttl=" + std::to_string(cached.ttl_left.count())});
      break;
    case CacheUse::miss:
      answer.headers.push_back(
          {"Cache-Status", cached.stored ? "orvane-digikey; fwd=miss; stored" : "orvane-digikey; fwd=miss"});
      break;
    case CacheUse::stale:
      answer.headers.push_back({"Age", std::to_string(cached.age.count())});
      answer.headers.push_back(
          {"Cache-Status", "orvane-digikey; hit; fwd=stale; detail=\"" + cached.stale_reason + "\""});
      break;
  }
  return answer;
}

// Whatever went wrong with DigiKey, the request is answered 400 with the message; a rate limit
// also says when to come back.
HttpAnswer lookup_answer(ServiceMetrics& metrics, const DigikeyResult<CachedAnswer>& result) {
  count_lookup(metrics, result);
  if (result) return cached_response(*result);
  HttpAnswer answer = error_response(400, result.error().message);
  if (result.error().retry_after)
    answer.headers.push_back({"Retry-After", std::to_string(result.error().retry_after->count())});
  return answer;
}

// The answer of `work`, which waits on DigiKey: made on a worker while the connection is parked,
// so the loop goes on answering everyone else.
HttpAnswer upstream(ServiceContext& c, std::function<HttpAnswer()> work) {
  if (c.upstream == nullptr) return work();
  return deferred_answer([&c, work = std::move(work)](HttpRespond respond) {
    c.upstream->post([work, respond] { respond(work()); });
  });
}

// The answer of `ask`, which waits on DigiKey, made on a worker; requests for `key` that come meanwhile
// wait for it rather than asking DigiKey the same again.
HttpAnswer shared(ServiceContext& c, const std::string& key, std::function<HttpAnswer()> ask) {
  if (c.upstream == nullptr) return ask();
  return deferred_answer([&c, key, ask = std::move(ask)](HttpRespond respond) {
    if (!join(c.inflight, key, std::move(respond))) {
      ++c.metrics.coalesced_waits;
      return;
    }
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

// A cache miss. The one request that asks looks the cache up again first, since a call may have just finished.
HttpAnswer miss(ServiceContext& c, const std::string& key, std::function<HttpAnswer()> ask) {
  return c.coalesce ? shared(c, key, std::move(ask)) : upstream(c, std::move(ask));
}

// A fresh answer held in memory, answered on the loop. The server may give it again to a GET
// for the same target without asking the routes, while its age and ttl still read the same and
// the store's memory has not changed since.
std::optional<HttpAnswer> hit(ServiceContext& c, const std::string& key) {
  const auto& changes = c.cache.store.changes;
  const uint64_t seen = changes ? changes->load(std::memory_order_acquire) : 0;
  auto cached = fresh_hit(c.cache, key);
  if (!cached) return std::nullopt;
  ++c.metrics.cache_hits;
  HttpAnswer answer = cached_response(*cached);
  answer.reuse = HttpReuse{std::chrono::steady_clock::now() + cached->same_for, changes, seen,
                           [&c] { ++c.metrics.cache_hits; }};
  // Given again only to requests that carry the token; the others go to the routes, which refuse them.
  if (c.access_token)
    answer.reuse->admits = [&c](const HttpHeaderLookup& header) {
      return authorized(c.access_token, header("Authorization"));
    };
  return answer;
}

// The in-flight entry of the live health test; cache keys start with "s:" or "p:", so it meets none of them.
const std::string LIVE_TEST_KEY = "live-test";

HttpAnswer search(ServiceContext& c, const std::string& keyword, uint32_t limit, bool in_stock_only,
                  const LocaleChoice& choice) {
  if (keyword.size() > MAX_QUERY_BYTES) return error_response(400, "keyword too long");
  auto locale = request_locale(c.locale, c.demo, choice);
  if (!locale) return error_response(400, locale.error());
  std::string key = search_key(keyword, limit, in_stock_only, *locale);
  if (auto answer = hit(c, key)) return std::move(*answer);
  return miss(c, key, [&c, keyword, limit, in_stock_only, locale = *locale] {
    return lookup_answer(c.metrics, cached_search(c.digikey, c.cache, keyword, limit, in_stock_only, locale));
  });
}

HttpAnswer part(ServiceContext& c, const std::string& part_number, const LocaleChoice& choice) {
  if (part_number.size() > MAX_QUERY_BYTES) return error_response(400, "part number too long");
  auto locale = request_locale(c.locale, c.demo, choice);
  if (!locale) return error_response(400, locale.error());
  std::string key = part_key(part_number, *locale);
  if (auto answer = hit(c, key)) return std::move(*answer);
  return miss(c, key, [&c, part_number, locale = *locale] {
    return lookup_answer(c.metrics, cached_part(c.digikey, c.cache, part_number, locale));
  });
}

std::optional<QuotaView> quota_of(const ServiceContext& c) {
  if (!c.quota) return std::nullopt;
  return c.quota();
}

HttpAnswer health_response(const ServiceContext& c, const std::optional<LiveTest>& live) {
  HealthAnswer h = health_report(c.has_credentials, c.cache, live, c.demo, c.quota, c.locale);
  return json_response(h.status, h.body);
}

// GET /health asks DigiKey at most once per reuse time: probes of the service (every one-shot command makes one)
// would otherwise spend the quota. Requests that come while a live test runs wait for it; only the test waits on
// DigiKey, the rest of the report is answered at once.
HttpAnswer health(ServiceContext& c, bool live_test) {
  if (!live_test || !(c.demo || c.has_credentials)) return health_response(c, std::nullopt);
  if (auto ready = live_test_at_hand(c)) return health_response(c, ready);
  auto run = [&c] { return health_response(c, run_live_test(c)); };
  return c.health_ttl > std::chrono::seconds(0) ? shared(c, LIVE_TEST_KEY, run) : upstream(c, run);
}

std::string query_value(const std::map<std::string, std::string>& query, const char* name) {
  auto it = query.find(name);
  return it == query.end() ? "" : it->second;
}

bool accepts_ndjson(const HttpServerRequest& request) {
  for (const auto& h : request.headers)
    if (strcasecmp(h.name.c_str(), "Accept") == 0 && h.value.find("application/x-ndjson") != std::string::npos)
      return true;
  return false;
}

HttpAnswer post_action(ServiceContext& c, const HttpServerRequest& request) {
  const std::string& text = request.body;
  if (!valid_utf8(text)) return error_response(400, "read body");
  auto parsed = parse_json_text(text);
  if (!parsed)
    return error_response(400, parsed.error() == JSON_TOO_DEEP ? "invalid JSON: nested too deeply" : "invalid JSON");
  const json& body = *parsed;

  std::string action = string_member(body, "action");
  if (action == "bom") return bom_answer(c, body, accepts_ndjson(request), request.client_address);
  // Only a BOM's text may need the larger body the server takes.
  if (text.size() > MAX_ACTION_BYTES) return error_response(413, "request body too large");
  if (action == "search" || action == "part") {
    auto choice = body_locale_choice(body);
    if (!choice) return error_response(400, choice.error());
    if (action == "search")
      return search(c, string_member(body, "keyword"), limit_member(body), flag_member(body, "inStockOnly"), *choice);
    return part(c, string_member(body, "partNumber"), *choice);
  }
  if (action == "health") return health(c, false);
  if (action == "substitutes") {
    // Numbers as the query would give them; anything else is refused there.
    auto given = [&body](const char* name) -> std::optional<std::string> {
      const json* value = find_member(body, name);
      if (!value || value->is_null()) return std::nullopt;
      return value->is_number_unsigned() ? value->dump() : std::string("?");
    };
    auto choice = body_locale_choice(body);
    if (!choice) return error_response(400, choice.error());
    return substitutes_answer(c, string_member(body, "partNumber"), given("need"), given("limit"), *choice);
  }
  return error_response(400, "unknown action: '" + outside_text(action) + "'. Try: search, part, health");
}

HttpAnswer metrics(ServiceContext& c) {
  std::string text = metrics_text(c.metrics, {.cache_entries = entry_count(c.cache), .quota = quota_of(c)});
  return make_answer(200, {{"Content-Type", "text/plain; version=0.0.4"}}, std::move(text));
}

std::optional<std::string> quota_line_of(const ServiceContext& c) {
  auto quota = quota_of(c);
  return quota ? quota_line(*quota) : std::nullopt;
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

HttpAnswer json_response(unsigned status, std::string body) {
  return HttpAnswer{status, json_headers(), std::make_shared<const std::string>(std::move(body))};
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

namespace {

HttpAnswer route(ServiceContext& c, const HttpServerRequest& request, const std::string& path) {
  const std::string& method = request.method;
  // Preflights carry no credentials; the landing page and the metrics reach neither DigiKey nor the answers.
  // Everything else, routes added later included, needs the access token when one is set.
  if (method == "OPTIONS") return path == "/mcp" ? mcp_endpoint(c, request) : json_response(204, json::object());
  if (!(method == "GET" && (path == "/" || path == "/metrics")) && !authorized(c, request)) {
    return path == "/mcp" ? mcp_access_refused() : access_refused();
  }

  if (method == "GET") {
    if (path == "/" && accepts_html(request))
      return make_answer(200, {{"Content-Type", "text/html; charset=utf-8"}},
                         render_landing_page(c.landing_page, request.headers, c.port, landing_status(c),
                                             quota_line_of(c)));
    if (path == "/health") return health(c, true);
    if (path == "/metrics") return metrics(c);
    if (path == "/search") {
      auto query = parse_query(request.target);
      auto limit = query.find("limit");
      return search(c, query_value(query, "keyword"), limit == query.end() ? 10 : parse_limit(limit->second),
                    query_value(query, "inStockOnly") == "true", query_locale_choice(query));
    }
    if (path == "/part") {
      auto query = parse_query(request.target);
      return part(c, query_value(query, "partNumber"), query_locale_choice(query));
    }
    if (path == "/substitutes") {
      auto query = parse_query(request.target);
      auto given = [&query](const char* name) -> std::optional<std::string> {
        auto it = query.find(name);
        return it == query.end() ? std::nullopt : std::optional(it->second);
      };
      return substitutes_answer(c, query_value(query, "partNumber"), given("need"), given("limit"),
                                query_locale_choice(query));
    }
  }
  if (method == "POST" && path == "/") return post_action(c, request);
  if (path == "/mcp") return mcp_endpoint(c, request);
  return error_response(404, "unknown endpoint: " + method + " " + path);
}

}  // namespace

HttpAnswer on_upstream(ServiceContext& c, std::function<HttpAnswer()> work) { return upstream(c, std::move(work)); }

void count_lookup(ServiceMetrics& metrics, const DigikeyResult<CachedAnswer>& result) {
  if (result && result->use == CacheUse::hit)
    ++metrics.cache_hits;
  else
    ++metrics.cache_misses;
  if (result && result->use == CacheUse::stale) count_stale(metrics, result->stale_reason);
}

std::optional<LiveTest> live_test_at_hand(ServiceContext& c) {
  // During the pause after a 429 the recorded state is the answer; DigiKey is not asked.
  if (auto quota = quota_of(c); quota && quota->retry_after_s)
    return LiveTest{std::unexpected(rate_limit_error(std::chrono::seconds(*quota->retry_after_s))), std::nullopt};
  if (c.health_ttl > std::chrono::seconds(0))
    return reusable_live_test(c.live_test, std::chrono::steady_clock::now(), c.health_ttl);
  return std::nullopt;
}

LiveTest run_live_test(ServiceContext& c) {
  const auto ran_at = std::chrono::steady_clock::now();
  DigikeyResult<uint64_t> count = c.digikey.test_query();
  if (c.health_ttl > std::chrono::seconds(0)) keep_live_test(c.live_test, count, ran_at);
  return LiveTest{std::move(count), std::chrono::seconds(0)};
}

HealthAnswer health_with_live_test(ServiceContext& c) {
  std::optional<LiveTest> live;
  if (c.demo || c.has_credentials) {
    live = live_test_at_hand(c);
    if (!live) live = run_live_test(c);
  }
  return health_report(c.has_credentials, c.cache, live, c.demo, c.quota, c.locale);
}

HttpAnswer handle_request(ServiceContext& c, const HttpServerRequest& request) {
  const std::string path = route_path(request.target);
  HttpAnswer answer = route(c, request, path);
  const MetricMethod method = metric_method(request.method);
  const MetricRoute counted = metric_route(path);
  if (!answer.later) {
    count_request(c.metrics, method, counted, answer.status);
    // Given again by the server without coming here: counted all the same.
    if (answer.reuse)
      answer.reuse->given_again = [&c, method, counted, status = answer.status,
                                   also = std::move(answer.reuse->given_again)] {
        if (also) also();
        count_request(c.metrics, method, counted, status);
      };
    return answer;
  }
  // A deferred answer is counted when it is given, with the status it turned out to have.
  answer.later = [&c, method, counted, start = std::move(answer.later)](HttpRespond respond) {
    start([&c, method, counted, respond = std::move(respond)](HttpAnswer given) {
      count_request(c.metrics, method, counted, given.status);
      respond(std::move(given));
    });
  };
  return answer;
}
