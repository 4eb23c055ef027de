#include "service/mcp_endpoint.h"

#include <gtest/gtest.h>

#include "mcp/mcp_protocol.h"

using nlohmann::json;
using namespace std::chrono_literals;

namespace {

SearchResult result_named(const std::string& query) {
  Component c;
  c.digikey_pn = query + "-ND";
  c.mpn = query;
  c.unit_price = "$1.0000";
  return SearchResult{.components = {c}, .count = 1, .query = query};
}

// serve's context with a fake DigiKey and no workers: deferred work runs in place.
struct Service {
  ServiceContext c;
  int searches = 0, tests = 0;
  std::optional<DigikeyError> fail;
  WallTime now = WallTime{} + 1000h;

  Service() {
    c.has_credentials = true;
    c.port = 8777;
    c.cache.now = [this] { return now; };
    c.digikey.keyword_search = [this](const std::string& keyword, uint32_t, bool) -> DigikeyResult<SearchResult> {
      ++searches;
      if (fail) return std::unexpected(*fail);
      return result_named(keyword);
    };
    c.digikey.part_lookup = [this](const std::string& part) -> DigikeyResult<SearchResult> {
      if (fail) return std::unexpected(*fail);
      return SearchResult{.query = part};
    };
    c.digikey.test_query = [this]() -> DigikeyResult<uint64_t> {
      ++tests;
      return 4242;
    };
  }

  HttpAnswer send(const std::string& method, const std::string& body,
                  std::vector<HttpHeader> headers = {{"Host", "127.0.0.1:8777"}}) {
    return handle_request(c, HttpServerRequest{.method = method, .target = "/mcp", .headers = headers, .body = body});
  }
  HttpAnswer post(const json& message) { return send("POST", message.dump()); }
};

std::string body_text(const HttpAnswer& answer) {
  if (answer.mapped_body) return std::string(answer.mapped_body->text());
  return answer.body ? *answer.body : "";
}

json body_of(const HttpAnswer& answer) { return json::parse(body_text(answer)); }

json call_tool(int id, const std::string& tool, json arguments) {
  return {{"jsonrpc", "2.0"}, {"id", id}, {"method", "tools/call"}, {"params", {{"name", tool}, {"arguments", arguments}}}};
}

TEST(McpEndpoint, OnlyTheServicesOwnOriginOrNoneGetsIn) {
  struct Case {
    std::vector<HttpHeader> headers;
    bool allowed;
  };
  const std::vector<Case> cases = {
      {{{"Host", "127.0.0.1:8777"}}, true},
      {{}, true},
      {{{"Host", "127.0.0.1:8777"}, {"Origin", "http://127.0.0.1:8777"}}, true},
      {{{"host", "localhost:8777"}, {"origin", "http://LOCALHOST:8777"}}, true},
      {{{"Host", "[::1]:8777"}, {"Origin", "http://[::1]:8777"}}, true},
      {{{"Host", "localhost"}, {"Origin", "http://localhost"}}, true},
      {{{"Host", "10.0.0.5:443"}, {"Origin", "https://10.0.0.5"}}, true},
      // A name rebound to this address: the page's own origin, but no name is the service's own.
      {{{"Host", "evil.example:8777"}, {"Origin", "http://evil.example:8777"}}, false},
      {{{"Host", "127.0.0.1:8777"}, {"Origin", "http://evil.example"}}, false},
      {{{"Host", "127.0.0.1:8777"}, {"Origin", "http://127.0.0.1:9999"}}, false},
      // Behind a proxy that ends TLS the scheme is not the one serve sees: host and port decide.
      {{{"Host", "127.0.0.1:8777"}, {"Origin", "https://127.0.0.1:8777"}}, true},
      {{{"Host", "127.0.0.1"}, {"Origin", "https://127.0.0.1"}}, true},
      {{{"Host", "127.0.0.1"}, {"Origin", "https://127.0.0.1:8443"}}, false},
      {{{"Host", "127.0.0.1:8777"}, {"Origin", "null"}}, false},
      {{{"Host", "127.0.0.1:8777"}, {"Origin", "http://127.0.0.1:8777/page"}}, false},
      {{{"Origin", "http://127.0.0.1:8777"}}, false},
      {{{"Host", "127.0.0.1:8777"}, {"Origin", "http://127.0.0.1:8777"}, {"Origin", "http://evil.example"}}, false},
      {{{"Host", "127.0.0.1:8777"}, {"Host", "127.0.0.1:8777"}, {"Origin", "http://127.0.0.1:8777"}}, false},
  };
  for (const Case& c : cases) {
    std::string shown;
    for (const auto& h : c.headers) shown += h.name + ": " + h.value + "; ";
    EXPECT_EQ(mcp_origin_allowed(c.headers), c.allowed) << shown;
  }
}

TEST(McpEndpoint, AnswersEachPostOnItsOwn) {
  struct Case {
    std::string method, body;
    std::vector<HttpHeader> headers;
    unsigned status;
    std::optional<int> code;  // of a JSON-RPC error in the body
  };
  const std::vector<HttpHeader> local = {{"Host", "127.0.0.1:8777"}};
  const std::string list = R"({"jsonrpc":"2.0","id":1,"method":"tools/list"})";
  const std::vector<Case> cases = {
      {"GET", "", local, 405, {}},
      {"DELETE", "", local, 405, {}},
      {"POST", list, {{"Host", "127.0.0.1:8777"}, {"Origin", "http://evil.example"}}, 403, rpc::INVALID_REQUEST},
      {"POST", list, {{"Host", "127.0.0.1:8777"}, {"MCP-Protocol-Version", "1999-01-01"}}, 400, rpc::INVALID_REQUEST},
      {"POST", list, {{"Host", "127.0.0.1:8777"}, {"mcp-protocol-version", "2025-06-18"}}, 200, {}},
      {"POST", list, local, 200, {}},
      {"POST", R"({"jsonrpc":"2.0","method":"notifications/initialized"})", local, 202, {}},
      {"POST", R"({"jsonrpc":"2.0","method":"notifications/cancelled","params":{"requestId":1}})", local, 202, {}},
      {"POST", R"({"jsonrpc":"2.0","id":1,"result":{}})", local, 202, {}},
      {"POST", "{", local, 400, rpc::PARSE_ERROR},
      {"POST", "", local, 400, rpc::PARSE_ERROR},
      {"POST", R"([{"jsonrpc":"2.0","id":1,"method":"ping"}])", local, 400, rpc::INVALID_REQUEST},
      {"POST", R"({"jsonrpc":"2.0","id":2,"method":"prompts/list"})", local, 200, rpc::METHOD_NOT_FOUND},
      {"POST", R"({"jsonrpc":"2.0","id":3,"method":"tools/call","params":{"name":"nope"}})", local, 200,
       rpc::INVALID_PARAMS},
  };
  for (const Case& c : cases) {
    Service service;
    HttpAnswer answer = service.send(c.method, c.body, c.headers);
    EXPECT_EQ(answer.status, c.status) << c.method << " " << c.body;
    if (answer.status == 202) {
      EXPECT_EQ(body_text(answer), "");
    }
    if (answer.status == 405) {
      EXPECT_EQ(find_header(answer.headers, "Allow"), "POST");
    }
    if (c.code) {
      EXPECT_EQ(body_of(answer)["error"]["code"], *c.code) << c.body;
    }
    EXPECT_EQ(service.searches, 0);
  }
}

TEST(McpEndpoint, StatelessSoToolsListNeedsNoInitialize) {
  Service service;
  json init = {{"jsonrpc", "2.0"}, {"id", 1}, {"method", "initialize"},
               {"params", {{"protocolVersion", "2025-06-18"}, {"capabilities", json::object()},
                           {"clientInfo", {{"name", "t"}, {"version", "1"}}}}}};
  HttpAnswer first = service.post(init);
  EXPECT_EQ(first.status, 200u);
  EXPECT_EQ(find_header(first.headers, "Content-Type"), "application/json");
  EXPECT_EQ(body_of(first)["result"]["protocolVersion"], "2025-06-18");
  // A session id names whose calls a cancellation may stop; nothing asks for it afterwards.
  auto session = find_header(first.headers, "Mcp-Session-Id");
  ASSERT_TRUE(session);
  EXPECT_EQ(session->size(), 32u);
  EXPECT_EQ(session->find_first_not_of("0123456789abcdef"), std::string::npos);
  EXPECT_NE(find_header(service.post(init).headers, "Mcp-Session-Id"), session);
  EXPECT_EQ(body_of(service.post({{"jsonrpc", "2.0"}, {"id", 2}, {"method", "tools/list"}}))["result"]["tools"].size(),
            4u);
  init["params"].erase("protocolVersion");
  HttpAnswer refused = service.post(init);
  EXPECT_EQ(body_of(refused)["error"]["code"], rpc::INVALID_PARAMS);
  EXPECT_EQ(find_header(refused.headers, "Mcp-Session-Id"), std::nullopt);
}

TEST(McpEndpoint, ACancellationStopsOnlyTheCallOfItsOwnSession) {
  McpHttpCalls calls;
  auto mine = begin_mcp_call(calls, "aaaa", 7);
  auto theirs = begin_mcp_call(calls, "bbbb", 7);
  auto unnamed = begin_mcp_call(calls, "", 7);
  EXPECT_FALSE(cancel_mcp_call(calls, "", 7));
  EXPECT_FALSE(cancel_mcp_call(calls, "aaaa", "7"));  // the string "7" is another id than the number 7
  EXPECT_FALSE(*mine);
  EXPECT_TRUE(cancel_mcp_call(calls, "aaaa", 7));
  EXPECT_TRUE(*mine);
  EXPECT_FALSE(*theirs);
  EXPECT_FALSE(*unnamed);
  end_mcp_call(calls, "aaaa", 7);
  end_mcp_call(calls, "bbbb", 7);
  end_mcp_call(calls, "", 7);
  EXPECT_FALSE(cancel_mcp_call(calls, "bbbb", 7));  // ended: forgotten
  EXPECT_TRUE(calls.by_name.empty());
}

TEST(McpEndpoint, SearchesThroughTheServicesOwnCache) {
  Service service;
  json first = body_of(service.post(call_tool(1, "search_parts", {{"keyword", "lm358"}})));
  EXPECT_EQ(service.searches, 1);
  EXPECT_EQ(first["result"]["structuredContent"], to_json(result_named("lm358")));
  EXPECT_EQ(first["result"]["content"][0]["text"], "1 component for lm358: lm358 $1.0000, 0 in stock");
  // The same question again is a fresh answer in memory: given on the spot, DigiKey not asked.
  const uint64_t hits = service.c.metrics.cache_hits;
  HttpAnswer again = service.post(call_tool(2, "search_parts", {{"keyword", "lm358"}}));
  EXPECT_FALSE(again.later);
  EXPECT_EQ(body_of(again)["result"]["structuredContent"], first["result"]["structuredContent"]);
  EXPECT_EQ(service.searches, 1);
  EXPECT_EQ(service.c.metrics.cache_hits, hits + 1);
  // And the GET route shares it.
  HttpAnswer get = handle_request(service.c, {.method = "GET", .target = "/search?keyword=lm358", .headers = {}});
  EXPECT_EQ(get.status, 200u);
  EXPECT_EQ(service.searches, 1);
  std::lock_guard hold(service.c.metrics.lock);
  EXPECT_EQ((service.c.metrics.requests[{MetricMethod::post, MetricRoute::mcp, 200}]), 2u);
}

TEST(McpEndpoint, AResultAtHandIsWrittenOncePerStoredAnswer) {
  Service service;
  service.post(call_tool(1, "search_parts", {{"keyword", "lm358"}}));
  json second = body_of(service.post(call_tool(2, "search_parts", {{"keyword", "lm358"}})));
  json third = body_of(service.post(call_tool(3, "search_parts", {{"keyword", "lm358"}})));
  EXPECT_EQ(third["id"], 3);
  EXPECT_EQ(third["result"], second["result"]);
  EXPECT_EQ(service.c.mcp_written.by_key.size(), 1u);
  // DigiKey's next answer, once the stored one has aged out, is what the following calls give.
  service.now += CACHE_TTL + 1s;
  service.c.digikey.keyword_search = [](const std::string&, uint32_t, bool) -> DigikeyResult<SearchResult> {
    return result_named("lm358-newer");
  };
  service.post(call_tool(4, "search_parts", {{"keyword", "lm358"}}));
  json newer = body_of(service.post(call_tool(5, "search_parts", {{"keyword", "lm358"}})));
  EXPECT_EQ(newer["result"]["structuredContent"], to_json(result_named("lm358-newer")));
  EXPECT_EQ(service.c.mcp_written.by_key.size(), 1u);
}

TEST(McpEndpoint, DigikeyFailuresAreToolErrorsAndStaleAnswersSaySo) {
  Service service;
  body_of(service.post(call_tool(1, "get_part", {{"part_number", "X-ND"}})));
  service.now += CACHE_TTL + 720s;
  service.fail = DigikeyError{.status = 429, .message = "DigiKey rate limit reached; retry after 60 s",
                              .outage = DigikeyOutage::rate_limit};
  json stale = body_of(service.post(call_tool(2, "get_part", {{"part_number", "X-ND"}})));
  EXPECT_FALSE(stale["result"].contains("isError"));
  EXPECT_EQ(stale["result"]["content"][0]["text"],
            "no part numbered X-ND at DigiKey (not an error: the number is unknown) "
            "(stale, 22 min old: DigiKey rate limit)");
  json failed = body_of(service.post(call_tool(3, "search_parts", {{"keyword", "new"}})));
  EXPECT_EQ(failed["result"]["isError"], true);
  EXPECT_EQ(failed["result"]["content"][0]["text"], "DigiKey rate limit reached; retry after 60 s");
}

TEST(McpEndpoint, HealthIsTheServicesOwnReport) {
  Service service;
  json health = body_of(service.post(call_tool(1, "backend_health", json::object())))["result"];
  EXPECT_EQ(health["structuredContent"]["ok"], true);
  EXPECT_EQ(health["structuredContent"]["test_results"], 4242);
  EXPECT_EQ(health["structuredContent"]["version"], ORVANE_VERSION);
  EXPECT_EQ(service.tests, 1);
  // Within the reuse time the live test is not run again.
  body_of(service.post(call_tool(2, "backend_health", json::object())));
  EXPECT_EQ(service.tests, 1);

  Service unconfigured;
  unconfigured.c.has_credentials = false;
  json refused = body_of(unconfigured.post(call_tool(3, "backend_health", json::object())))["result"];
  EXPECT_EQ(refused["isError"], true);
  EXPECT_EQ(refused["content"][0]["text"], NOT_CONFIGURED);
  EXPECT_EQ(unconfigured.tests, 0);
}

}  // namespace
