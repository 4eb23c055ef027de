#include "service/mcp_endpoint.h"
#include "service/mcp_origin.h"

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
    c.digikey.keyword_search = [this](const std::string& keyword, uint32_t, bool, const DigikeyLocale&) -> DigikeyResult<SearchResult> {
      ++searches;
      if (fail) return std::unexpected(*fail);
      return result_named(keyword);
    };
    c.digikey.part_lookup = [this](const std::string& part, const DigikeyLocale&) -> DigikeyResult<SearchResult> {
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
      {"POST", R"([{"jsonrpc":"2.0","id":1,"method":"ping"}])",
       {{"Host", "127.0.0.1:8777"}, {"MCP-Protocol-Version", "2025-06-18"}}, 400, rpc::INVALID_REQUEST},
      {"POST", "[]", local, 400, rpc::INVALID_REQUEST},
      {"POST", R"([{"jsonrpc":"2.0","method":"notifications/initialized"}])", local, 202, {}},
      {"POST", R"({"jsonrpc":"2.0","id":4.5,"method":"ping"})", local, 400, rpc::INVALID_REQUEST},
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
      EXPECT_EQ(find_header(answer.headers, "Allow"), "POST, OPTIONS");
    }
    if (c.code) {
      EXPECT_EQ(body_of(answer)["error"]["code"], *c.code) << c.body;
    }
    // Every refusal is a JSON-RPC error a client's transport can read, even without an id to answer.
    if (answer.status >= 400) {
      EXPECT_EQ(body_of(answer)["jsonrpc"], "2.0") << c.method << " " << c.body;
      EXPECT_TRUE(body_of(answer).contains("id") && body_of(answer)["id"].is_null()) << c.body;
      EXPECT_TRUE(body_of(answer)["error"]["message"].is_string()) << c.body;
    }
    EXPECT_EQ(find_header(answer.headers, "Access-Control-Allow-Origin"), std::nullopt) << c.body;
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
            5u);
  init["params"].erase("protocolVersion");
  HttpAnswer refused = service.post(init);
  EXPECT_EQ(body_of(refused)["error"]["code"], rpc::INVALID_PARAMS);
  EXPECT_EQ(find_header(refused.headers, "Mcp-Session-Id"), std::nullopt);
}

TEST(McpEndpoint, ACancellationStopsOnlyTheCallOfASessionTheServiceIssued) {
  McpHttpCalls calls;
  const std::string a = issue_mcp_session(calls), b = issue_mcp_session(calls);
  auto mine = begin_mcp_call(calls, a, 7);
  auto theirs = begin_mcp_call(calls, b, 7);
  auto unnamed = begin_mcp_call(calls, "", 7);
  // Two clients that made up the same id: neither can reach the other's call.
  auto made_up = begin_mcp_call(calls, "x", 7);
  auto made_up_too = begin_mcp_call(calls, "x", 7);
  EXPECT_FALSE(cancel_mcp_call(calls, "x", 7));
  EXPECT_FALSE(*made_up);
  EXPECT_FALSE(*made_up_too);
  EXPECT_FALSE(cancel_mcp_call(calls, "", 7));
  EXPECT_FALSE(cancel_mcp_call(calls, a, "7"));  // the string "7" is another id than the number 7
  EXPECT_FALSE(*mine);
  EXPECT_TRUE(cancel_mcp_call(calls, a, 7));
  EXPECT_TRUE(*mine);
  EXPECT_FALSE(*theirs);
  EXPECT_FALSE(*unnamed);
  for (const std::string& session : {a, b, std::string(), std::string("x"), std::string("x")}) end_mcp_call(calls, session, 7);
  EXPECT_FALSE(cancel_mcp_call(calls, b, 7));  // ended: forgotten
  EXPECT_TRUE(calls.by_name.empty());
}

TEST(McpEndpoint, PreflightAndAnswersAllowOnlyTheServicesOwnOrigin) {
  Service service;
  struct Case {
    const char* name;
    std::string method, origin;
    unsigned status;
    std::optional<std::string> allow_origin;
  };
  const std::string own = "http://127.0.0.1:8777";
  for (const Case& c : std::vector<Case>{{"preflight from the service's own page", "OPTIONS", own, 204, own},
                                         {"preflight from elsewhere", "OPTIONS", "http://evil.example", 403, {}},
                                         {"a call from the own page", "POST", own, 200, own},
                                         {"a call from no page", "POST", "", 200, {}}}) {
    std::vector<HttpHeader> headers = {{"Host", "127.0.0.1:8777"}};
    if (!c.origin.empty()) headers.push_back({"Origin", c.origin});
    HttpServerRequest request{.method = c.method, .target = "/mcp", .headers = headers,
                              .body = R"({"jsonrpc":"2.0","id":1,"method":"ping"})"};
    HttpAnswer answer = mcp_endpoint(service.c, request);
    EXPECT_EQ(answer.status, c.status) << c.name;
    EXPECT_EQ(find_header(answer.headers, "Access-Control-Allow-Origin"), c.allow_origin) << c.name;
    if (c.status == 204) {
      EXPECT_EQ(find_header(answer.headers, "Access-Control-Allow-Headers"),
                "Authorization, Content-Type, Mcp-Session-Id, MCP-Protocol-Version");
    }
  }
}

TEST(McpEndpoint, BatchesUnder20250326AreAnsweredAsOneArray) {
  Service service;
  const std::string batch = R"([{"jsonrpc":"2.0","id":"a","method":"ping"},)"
                            R"({"jsonrpc":"2.0","method":"notifications/initialized"},)"
                            R"({"jsonrpc":"2.0","id":2,"method":"tools/call","params":{"name":"search_parts","arguments":{"keyword":"lm358"}}},)"
                            R"({"jsonrpc":"2.0","id":3,"method":"initialize","params":{"protocolVersion":"2025-03-26"}}])";
  struct Case {
    const char* name;
    std::vector<HttpHeader> headers;
  };
  for (const Case& c : std::vector<Case>{{"no version header", {{"Host", "127.0.0.1:8777"}}},
                                         {"2025-03-26", {{"Host", "127.0.0.1:8777"}, {"MCP-Protocol-Version", "2025-03-26"}}}}) {
    HttpAnswer answer = service.send("POST", batch, c.headers);
    ASSERT_EQ(answer.status, 200u) << c.name;
    json replies = body_of(answer);
    ASSERT_EQ(replies.size(), 3u) << replies;
    EXPECT_EQ(replies[0], json::parse(R"({"id":"a","jsonrpc":"2.0","result":{}})"));
    EXPECT_EQ(replies[1]["id"], 2);
    EXPECT_EQ(replies[1]["result"]["structuredContent"], to_json(result_named("lm358")));
    EXPECT_EQ(replies[2]["id"], 3);
    EXPECT_EQ(replies[2]["error"]["message"], "Invalid Request: initialize must not be part of a batch");
  }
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
  service.c.digikey.keyword_search = [](const std::string&, uint32_t, bool, const DigikeyLocale&) -> DigikeyResult<SearchResult> {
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

  // A backend that is not ok answers so in the report's own shape, not as a failed call.
  Service unconfigured;
  unconfigured.c.has_credentials = false;
  json refused = body_of(unconfigured.post(call_tool(3, "backend_health", json::object())))["result"];
  EXPECT_FALSE(refused.contains("isError"));
  EXPECT_EQ(refused["structuredContent"], (json{{"ok", false}, {"error", NOT_CONFIGURED}}));
  EXPECT_EQ(unconfigured.tests, 0);
}

}  // namespace
