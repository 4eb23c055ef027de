/*
 * Drives handle_mcp_message end to end with the fake tools and checks the JSON-RPC answers. It
 * covers version negotiation, the error codes of protocol faults, the initialization gate,
 * notifications, the tool list and its schemas, tool results and failures, argument checks, BOM
 * progress and cancellation, answers at hand, and ids echoed exactly. A Server bundles a session,
 * the fake tools and their log. Tests send text or JSON and read the log to prove whether a tool
 * ran. A call handed out as McpCall is run inline with a notifier that drops progress and a
 * cancellation that stays false unless a test says otherwise.
 */
#include "mcp/mcp_protocol.h"

#include <gtest/gtest.h>

#include "mcp/mcp_fake_tools.h"
#include "mcp/mcp_tool_call.h"

using nlohmann::json;

namespace {

// Asks for the newest version with id 0, so a Server whose initialize() ran has a stateful,
// initialized session.
const std::string INITIALIZE =
    R"({"jsonrpc":"2.0","id":0,"method":"initialize","params":{"protocolVersion":"2025-11-25","capabilities":{},)"
    R"("clientInfo":{"name":"test","version":"1"}}})";

// The tools capture log by reference, so log is declared first; the mutex inside FakeToolLog makes
// a Server neither copyable nor movable, so that reference cannot dangle.
struct Server {
  FakeToolLog log;
  McpTools tools = fake_tools(log);
  McpSession session;

  McpOutcome send(const std::string& text) { return handle_mcp_message(session, tools, text); }
  // Goes through text, so the same reading path a transport uses (size, UTF-8, big ids) is
  // exercised.
  McpOutcome send(const json& message) { return send(message.dump()); }
  McpOutcome send(const char* text) { return send(std::string(text)); }
  // An ASSERT in a void helper returns only from this function, but its failure still fails the
  // test.
  void initialize() { ASSERT_TRUE(std::holds_alternative<McpReply>(send(INITIALIZE))); }

  // The answer to a request, running the call if the handler handed one out.
  json answer(const json& message) {
    McpOutcome outcome = send(message);
    if (auto* reply = std::get_if<McpReply>(&outcome)) return reply->message;
    // A handed-out call is run at once, with its progress dropped and no cancellation.
    if (auto* call = std::get_if<McpCall>(&outcome)) return call->run([](const json&) {}, [] { return false; });
    // Silence, a cancellation or anything else that is not an answer fails the test.
    ADD_FAILURE() << "no answer to " << message.dump();
    return json();
  }
};

// params defaults to an empty object, so every request built here carries one.
json request(const json& id, const std::string& method, json params = json::object()) {
  return {{"jsonrpc", "2.0"}, {"id", id}, {"method", method}, {"params", std::move(params)}};
}

json call_tool(const json& id, const std::string& tool, json arguments) {
  return request(id, "tools/call", {{"name", tool}, {"arguments", std::move(arguments)}});
}

json initialize_request(const json& version) {
  return request(1, "initialize", {{"protocolVersion", version}, {"capabilities", json::object()},
                                   {"clientInfo", {{"name", "t"}, {"version", "1"}}}});
}

TEST(McpProtocol, NegotiatesTheClientsVersionWhenSpokenElseTheNewest) {
  struct Case {
    std::string asked, answered;
  };
  // A version that is spoken is echoed; one too old, too new or empty gets the newest, 2025-11-25,
  // and the session keeps the version it answered.
  for (const Case& c : std::vector<Case>{{"2025-11-25", "2025-11-25"},
                                         {"2025-06-18", "2025-06-18"},
                                         {"2025-03-26", "2025-03-26"},
                                         {"2024-11-05", "2025-11-25"},
                                         {"2026-01-01", "2025-11-25"},
                                         {"", "2025-11-25"}}) {
    Server server;
    json reply = server.answer(initialize_request(c.asked));
    EXPECT_EQ(reply["result"]["protocolVersion"], c.answered) << c.asked;
    EXPECT_EQ(reply["id"], 1);
    EXPECT_EQ(server.session.version, c.answered);
    EXPECT_TRUE(server.session.initialized);
    EXPECT_EQ(reply["result"]["capabilities"], json::parse(R"({"tools":{"listChanged":false}})"));
    EXPECT_EQ(reply["result"]["serverInfo"]["name"], "orvane-digikey");
    EXPECT_EQ(reply["result"]["serverInfo"]["version"], ORVANE_VERSION);
    // The description names the fake tools' backend, which shows that tools.backend reaches
    // serverInfo.
    EXPECT_NE(reply["result"]["serverInfo"]["description"].get<std::string>().find("http://backend.test"),
              std::string::npos);
  }
}

TEST(McpProtocol, ProtocolFaultsGetTheirErrorCodes) {
  struct Case {
    std::string text;
    int code;
    json id;
    std::string says;
    bool initialized = true;
  };
  // 300 nested arrays are refused while parsing, with a message that mentions nesting.
  const std::string deep = std::string(300, '[') + std::string(300, ']');
  // Each case gives the text, the code, the id the error must echo and a piece of its message. Ids
  // that are invalid or never read come back null. Method checks come before params checks, so
  // resources/list with array params is still METHOD_NOT_FOUND. The two initialize cases with bad
  // params run uninitialized, and the last case runs initialized to reach "already answered".
  const std::vector<Case> cases = {
      {"{", rpc::PARSE_ERROR, nullptr, "Parse error"},
      {R"({"jsonrpc":"2.0","id":1,"method":"ping"} x)", rpc::PARSE_ERROR, nullptr, "not valid JSON"},
      {"{\"jsonrpc\":\"2.0\",\"id\":1,\"method\":\"\xff\"}", rpc::PARSE_ERROR, nullptr, "UTF-8"},
      {deep, rpc::PARSE_ERROR, nullptr, "nesting"},
      {"[]", rpc::INVALID_REQUEST, nullptr, "an empty batch"},
      {R"([{"jsonrpc":"2.0","id":1,"method":"ping"}])", rpc::INVALID_REQUEST, nullptr, "batches are taken only under protocol version 2025-03-26"},
      {R"({"jsonrpc":"2.0","id":4.5,"method":"ping"})", rpc::INVALID_REQUEST, nullptr, "\"id\" must be a string or an integer"},
      {R"({"jsonrpc":"2.0","id":true,"method":"ping"})", rpc::INVALID_REQUEST, nullptr, "\"id\" must be a string or an integer"},
      {R"("ping")", rpc::INVALID_REQUEST, nullptr, "JSON object"},
      {R"({"id":1,"method":"ping"})", rpc::INVALID_REQUEST, 1, "\"jsonrpc\" must be \"2.0\""},
      {R"({"jsonrpc":"1.0","id":"a","method":"ping"})", rpc::INVALID_REQUEST, "a", "\"jsonrpc\" must be \"2.0\""},
      {R"({"jsonrpc":"2.0","id":1,"method":5})", rpc::INVALID_REQUEST, 1, "\"method\" must be a string"},
      {R"({"jsonrpc":"2.0","id":null,"method":"ping"})", rpc::INVALID_REQUEST, nullptr, "\"id\""},
      {R"({"jsonrpc":"2.0","id":[1],"method":"ping"})", rpc::INVALID_REQUEST, nullptr, "\"id\""},
      {R"({"jsonrpc":"2.0","id":1})", rpc::INVALID_REQUEST, 1, "no \"method\""},
      {R"({"jsonrpc":"2.0","id":2,"method":"resources/list"})", rpc::METHOD_NOT_FOUND, 2, "resources/list"},
      {R"({"jsonrpc":"2.0","id":2,"method":"resources/list","params":[]})", rpc::METHOD_NOT_FOUND, 2, "Method not found"},
      {R"({"jsonrpc":"2.0","id":3,"method":"tools/list","params":[1]})", rpc::INVALID_PARAMS, 3, "must be an object"},
      {R"({"jsonrpc":"2.0","id":3,"method":"tools/list","params":{"cursor":"2"}})", rpc::INVALID_PARAMS, 3, "cursor"},
      {R"({"jsonrpc":"2.0","id":4,"method":"tools/call","params":{}})", rpc::INVALID_PARAMS, 4, "\"name\""},
      {R"({"jsonrpc":"2.0","id":4,"method":"tools/call","params":{"name":7}})", rpc::INVALID_PARAMS, 4, "\"name\""},
      {R"({"jsonrpc":"2.0","id":4,"method":"tools/call","params":{"name":"get_part","arguments":[]}})",
       rpc::INVALID_PARAMS, 4, "\"arguments\" must be an object"},
      {R"({"jsonrpc":"2.0","id":4,"method":"tools/call","params":{"name":"get_part","_meta":{"progressToken":true}}})",
       rpc::INVALID_PARAMS, 4, "progressToken"},
      {R"({"jsonrpc":"2.0","id":5,"method":"tools/call","params":{"name":"delete_everything","arguments":{}}})",
       rpc::INVALID_PARAMS, 5, "Unknown tool: 'delete_everything'"},
      {R"({"jsonrpc":"2.0","id":6,"method":"initialize","params":{"protocolVersion":20251125}})", rpc::INVALID_PARAMS, 6,
       "protocolVersion", false},
      {R"({"jsonrpc":"2.0","id":6,"method":"initialize","params":[]})", rpc::INVALID_PARAMS, 6, "\"params\"", false},
      {R"({"jsonrpc":"2.0","id":7,"method":"initialize"})", rpc::INVALID_REQUEST, 7, "already answered"},
  };
  for (const Case& c : cases) {
    Server server;
    // Initializing first makes the tools reachable, so a fault that got through would show in the
    // log.
    if (c.initialized) server.initialize();
    McpOutcome outcome = server.send(c.text);
    auto* reply = std::get_if<McpReply>(&outcome);
    ASSERT_NE(reply, nullptr) << c.text.substr(0, 100);
    const json& m = reply->message;
    EXPECT_EQ(m["jsonrpc"], "2.0");
    EXPECT_EQ(m["id"], c.id) << c.text.substr(0, 100);
    EXPECT_EQ(m["error"]["code"], c.code) << c.text.substr(0, 100);
    EXPECT_NE(m["error"]["message"].get<std::string>().find(c.says), std::string::npos)
        << m["error"]["message"] << " for " << c.text.substr(0, 100);
    EXPECT_FALSE(m.contains("result"));
    // No protocol fault may reach a tool.
    EXPECT_TRUE(server.log.copy().empty()) << "a tool ran for " << c.text.substr(0, 100);
  }
}

TEST(McpProtocol, RefusesAMessageOverFourMebibytesUnread) {
  Server server;
  server.initialize();
  // The keyword alone is MCP_MAX_MESSAGE_BYTES long, so the whole message is just over the limit
  // and is refused before parsing.
  std::string text = call_tool(1, "search_parts", {{"keyword", std::string(MCP_MAX_MESSAGE_BYTES, 'x')}}).dump();
  McpOutcome outcome = server.send(text);
  ASSERT_TRUE(std::holds_alternative<McpReply>(outcome));
  const json& m = std::get<McpReply>(outcome).message;
  EXPECT_EQ(m, oversized_message_error());
  EXPECT_EQ(m["error"]["code"], rpc::INVALID_REQUEST);
  EXPECT_TRUE(m["id"].is_null());
  EXPECT_EQ(m["error"]["message"], "Invalid Request: message over 4 MiB refused");
}

TEST(McpProtocol, BeforeInitializeOnlyPingAndInitializeAreAnswered) {
  Server server;
  EXPECT_EQ(server.answer(request(1, "ping"))["result"], json::object());
  // tools/list and tools/call are both refused before initialize with their own ids, and no tool
  // runs.
  for (const json& early : {request(2, "tools/list"), call_tool(3, "search_parts", {{"keyword", "lm358"}})}) {
    json reply = server.answer(early);
    EXPECT_EQ(reply["error"]["code"], rpc::INVALID_REQUEST) << early;
    EXPECT_EQ(reply["error"]["message"], "Invalid Request: the server is not initialized; send initialize first");
    EXPECT_EQ(reply["id"], early["id"]);
  }
  EXPECT_TRUE(server.log.copy().empty());
  // An unknown method is still unknown, initialized or not.
  EXPECT_EQ(server.answer(request(4, "prompts/list"))["error"]["code"], rpc::METHOD_NOT_FOUND);
  server.initialize();
  EXPECT_EQ(server.answer(request(5, "tools/list"))["result"]["tools"].size(), 5u);
  // Sessions of the stateless HTTP transport need no initialize, and may send it again and again.
  Server http;
  http.session.stateless = true;
  // The stateless session was never initialized, yet tools/list is answered.
  EXPECT_EQ(http.answer(request(6, "tools/list"))["result"]["tools"].size(), 5u);
  // Initialize is answered twice, never "already answered", because a stateless session keeps
  // nothing.
  for (int i = 0; i < 2; ++i)
    EXPECT_EQ(http.answer(initialize_request("2025-06-18"))["result"]["protocolVersion"], "2025-06-18");
}

TEST(McpProtocol, NotificationsAndResponsesGetNoAnswer) {
  struct Case {
    std::string text;
    std::optional<json> cancels;
  };
  // cancels holds the requestId expected in an McpCancel; empty means silence. A message with no
  // id is a notification whatever its method or params, so tools/list and params 7 are silent, and
  // responses carrying result or error are ignored.
  const std::vector<Case> cases = {
      {R"({"jsonrpc":"2.0","method":"notifications/initialized"})", {}},
      {R"({"jsonrpc":"2.0","method":"notifications/roots/list_changed","params":{}})", {}},
      {R"({"jsonrpc":"2.0","method":"tools/list"})", {}},
      {R"({"jsonrpc":"2.0","method":"tools/list","params":7})", {}},
      {R"({"jsonrpc":"2.0","id":9,"result":{}})", {}},
      {R"({"jsonrpc":"2.0","id":9,"error":{"code":-1,"message":"no"}})", {}},
      {R"({"jsonrpc":"2.0","method":"notifications/cancelled","params":{"requestId":7,"reason":"gone"}})", json(7)},
      {R"({"jsonrpc":"2.0","method":"notifications/cancelled","params":{"requestId":"x"}})", json("x")},
      {R"({"jsonrpc":"2.0","method":"notifications/cancelled","params":{"requestId":null}})", {}},
      {R"({"jsonrpc":"2.0","method":"notifications/cancelled"})", {}},
  };
  for (const Case& c : cases) {
    Server server;
    server.initialize();
    McpOutcome outcome = server.send(c.text);
    if (c.cancels) {
      auto* cancel = std::get_if<McpCancel>(&outcome);
      ASSERT_NE(cancel, nullptr) << c.text;
      EXPECT_EQ(cancel->request_id, *c.cancels);
    } else {
      EXPECT_TRUE(std::holds_alternative<McpSilence>(outcome)) << c.text;
    }
  }
}

TEST(McpProtocol, ListsTheToolsWithSchemasAndAnnotations) {
  Server server;
  server.initialize();
  json tools = server.answer(request(1, "tools/list"))["result"]["tools"];
  std::vector<std::string> names;
  // Each tool must have a title, a description over 100 bytes, object schemas for input and
  // output, and read-only and open-world annotations.
  for (const json& tool : tools) {
    names.push_back(tool["name"]);
    EXPECT_FALSE(tool["title"].get<std::string>().empty());
    EXPECT_GT(tool["description"].get<std::string>().size(), 100u) << tool["name"];
    EXPECT_EQ(tool["inputSchema"]["type"], "object");
    EXPECT_EQ(tool["outputSchema"]["type"], "object");
    EXPECT_EQ(tool["annotations"]["readOnlyHint"], true);
    EXPECT_EQ(tool["annotations"]["openWorldHint"], true);
  }
  // The list order is fixed, so tools[0] and tools[1] below are search_parts and get_part.
  EXPECT_EQ(names, (std::vector<std::string>{"search_parts", "get_part", "price_bom", "backend_health", "find_substitutes"}));
  EXPECT_EQ(tools[0]["inputSchema"]["required"], json::array({"keyword"}));
  EXPECT_EQ(tools[0]["inputSchema"]["properties"]["limit"]["maximum"], 50);
  EXPECT_EQ(tools[1]["inputSchema"]["required"], json::array({"part_number"}));
}

// Every member the service writes for a component is one the output schema names, with the
// required ones all there: a member added to the record without the schema would fail clients.
TEST(McpProtocol, SearchOutputSchemaNamesEveryMemberOfTheRecord) {
  Server server;
  server.initialize();
  json tools = server.answer(request(1, "tools/list"))["result"]["tools"];
  // The CAD and attribute fields are set so that the fuller form of the record is checked against
  // the schema.
  Component full = fake_result("x").components[0];
  full.cad_3d_url = "https://example.com/m.step";
  full.cad_3d_format = "STEP";
  full.attributes = {{"Resistance", "10k"}};
  json result = to_json(SearchResult{.components = {full}, .count = 1, .query = "x", .exact_match = true});
  // search_parts and get_part both answer with a search result, so both output schemas are
  // checked.
  for (int t : {0, 1}) {
    const json& schema = tools[t]["outputSchema"];
    for (const auto& [name, value] : result.items()) EXPECT_TRUE(schema["properties"].contains(name)) << name;
    const json& component = schema["properties"]["components"]["items"];
    for (const auto& [name, value] : result["components"][0].items())
      EXPECT_TRUE(component["properties"].contains(name)) << name;
    // Required members are checked against the plain fake record, so the schema may require only
    // what such a record always carries.
    for (const json& name : component["required"]) EXPECT_TRUE(to_json(fake_result("x")).at("components")[0].contains(name));
  }
}

TEST(McpProtocol, AToolAnswersWithStructuredContentASummaryAndTheJson) {
  Server server;
  server.initialize();
  json reply = server.answer(call_tool("s1", "search_parts", {{"keyword", "lm358"}}));
  EXPECT_EQ(reply["id"], "s1");
  const json& result = reply["result"];
  EXPECT_FALSE(result.contains("isError"));
  EXPECT_EQ(result["structuredContent"], to_json(fake_result("lm358")));
  ASSERT_EQ(result["content"].size(), 2u);
  EXPECT_EQ(result["content"][0]["type"], "text");
  // The summary gives the first component out of the total count, 1 of 120, then its price and its
  // stock with a thousands separator (12345 becomes 12,345).
  EXPECT_EQ(result["content"][0]["text"],
            "1 of 120 components for lm358: LM358DR (Texas Instruments) $0.4200, 12,345 in stock");
  // The second content item is the structured result written again as JSON text.
  EXPECT_EQ(json::parse(result["content"][1]["text"].get<std::string>()), result["structuredContent"]);
  // The default limit 10 and in_stock_only false show in the logged line.
  EXPECT_EQ(server.log.copy(), std::vector<std::string>{"search lm358 10 false"});
}

TEST(McpProtocol, AToolFailureIsAResultWithItsErrorText) {
  Server server;
  server.tools.search = [](const std::string&, uint32_t, bool, const LocaleChoice&) -> Result<McpAnswer> {
    return std::unexpected("DigiKey rate limit reached; retry after 60 s");
  };
  server.tools.part = [](const std::string&, const LocaleChoice&) -> Result<McpAnswer> { return McpAnswer{json::array(), ""}; };
  server.tools.health = []() -> Result<McpAnswer> { throw std::runtime_error("boom"); };
  server.initialize();
  struct Case {
    json call;
    std::string text;
  };
  // Four ways to fail: an error from the tool, an answer that is not an object, an exception, and
  // the BOM tool that fake_tools leaves unset. Each becomes isError with one text item and no
  // structuredContent.
  for (const Case& c : std::vector<Case>{
           {call_tool(1, "search_parts", {{"keyword", "lm358"}}), "DigiKey rate limit reached; retry after 60 s"},
           {call_tool(2, "get_part", {{"part_number", "X"}}), "the backend's answer is not a JSON object"},
           {call_tool(3, "backend_health", json::object()), "internal error: boom"},
           {call_tool(4, "price_bom", {{"csv", "MPN,Qty\nX,1\n"}}), NO_BOM_PRICING},
       }) {
    json reply = server.answer(c.call);
    EXPECT_EQ(reply["id"], c.call["id"]);
    EXPECT_EQ(reply["result"]["isError"], true);
    EXPECT_EQ(reply["result"]["content"], json::array({{{"type", "text"}, {"text", c.text}}}));
    EXPECT_FALSE(reply["result"].contains("structuredContent"));
  }
}

TEST(McpProtocol, AStaleAnswerSaysSoInItsSummary) {
  Server server;
  server.tools.part = [](const std::string& part, const LocaleChoice&) -> Result<McpAnswer> {
    return McpAnswer{to_json(fake_result(part)), "stale, 12 min old: DigiKey rate limit"};
  };
  server.initialize();
  json reply = server.answer(call_tool(1, "get_part", {{"part_number", "LM358DR"}}));
  // The stale note from the tool is added to the summary in parentheses.
  EXPECT_EQ(reply["result"]["content"][0]["text"],
            "1 of 120 components for LM358DR: LM358DR (Texas Instruments) $0.4200, 12,345 in stock "
            "(stale, 12 min old: DigiKey rate limit)");
}

TEST(McpProtocol, ArgumentsAModelGotWrongAreToolErrorsAndReachNoTool) {
  struct Case {
    std::string tool;
    json arguments;
    std::string says;
  };
  // Each case gives a tool, its arguments and a piece of the expected refusal; each refusal is a
  // tool result with isError, not a protocol error. Limits are tried at their edges: a 1025-byte
  // keyword, limit 0 and 51 against 1 to 50, boards 0 and 1000001, spares -1 and 1001, and a csv
  // of 2097153 bytes, one past 2 MiB.
  const std::vector<Case> cases = {
      {"search_parts", json::object(), "keyword is required"},
      {"search_parts", {{"keyword", ""}}, "keyword must not be empty"},
      {"search_parts", {{"keyword", std::string(1025, 'k')}}, "keyword must be at most 1024 bytes, got 1025"},
      {"search_parts", {{"keyword", 358}}, "keyword must be a string, got 358"},
      {"search_parts", {{"keyword", "a"}, {"limit", 0}}, "limit must be an integer from 1 to 50, got 0"},
      {"search_parts", {{"keyword", "a"}, {"limit", 51}}, "limit must be an integer from 1 to 50, got 51"},
      {"search_parts", {{"keyword", "a"}, {"limit", "10"}}, "limit must be an integer from 1 to 50, got a string"},
      {"search_parts", {{"keyword", "a"}, {"limit", 2.5}}, "got 2.5"},
      {"search_parts", {{"keyword", "a"}, {"limit", -3}}, "got -3"},
      {"search_parts", {{"keyword", "a"}, {"in_stock_only", "yes"}}, "in_stock_only must be true or false"},
      {"search_parts", {{"keyword", "a"}, {"inStockOnly", true}}, "unknown argument 'inStockOnly'"},
      {"get_part", json::object(), "part_number is required"},
      {"get_part", {{"part", "X"}}, "unknown argument 'part' in get_part; it takes part_number"},
      {"price_bom", json::object(), "give either csv or lines"},
      {"price_bom", {{"csv", "a"}, {"lines", json::array()}}, "give either csv or lines"},
      {"price_bom", {{"csv", ""}}, "csv must not be empty"},
      {"price_bom", {{"csv", json::array()}}, "csv must be a string"},
      {"price_bom", {{"lines", json::array()}}, "lines must not be empty"},
      {"price_bom", {{"lines", {{{"part", "X"}}}}}, "lines[0].quantity is required"},
      {"price_bom", {{"lines", {{{"part", "X"}, {"quantity", 0}}}}}, "lines[0].quantity must be an integer at least 1"},
      {"price_bom", {{"lines", {{{"part", "X"}, {"quantity", 1}}, {{"quantity", 1}}}}}, "lines[1].part is required"},
      {"price_bom", {{"lines", {{{"part", "X"}, {"quantity", 1}, {"ref", "R1"}}}}}, "unknown argument 'ref' in lines[0]"},
      {"price_bom", {{"lines", {7}}}, "lines[0] must be an object"},
      {"price_bom", {{"csv", "x"}, {"boards", 0}}, "boards must be an integer from 1 to 1000000, got 0"},
      {"price_bom", {{"csv", "x"}, {"boards", 1000001}}, "boards must be an integer from 1 to 1000000, got 1000001"},
      {"price_bom", {{"csv", "x"}, {"spares", -1}}, "spares must be an integer from 0 to 1000, got -1"},
      {"price_bom", {{"csv", "x"}, {"spares", 1001}}, "spares must be an integer from 0 to 1000, got 1001"},
      {"price_bom", {{"csv", std::string(2097153, 'x')}}, "csv must be at most 2097152 bytes, got 2097153"},
      {"price_bom", {{"csv", "x"}, {"detail", "full"}}, "detail must be \"attention\", \"all\" or \"summary\", got 'full'"},
      {"price_bom", {{"csv", "x"}, {"detail", 2}}, "detail must be \"attention\", \"all\" or \"summary\", got 2"},
      {"backend_health", {{"verbose", true}}, "unknown argument 'verbose' in backend_health; it takes no arguments"},
      {"search_parts", {{"keyword", "a"}, {"currency", "XYZ"}}, "unsupported currency 'XYZ'; DigiKey prices in USD, CAD"},
      {"search_parts", {{"keyword", "a"}, {"currency", 978}}, "currency must be a string, got 978"},
      {"get_part", {{"part_number", "X"}, {"site", "Mars"}}, "unsupported site 'Mars'; DigiKey has the sites US"},
      {"price_bom", {{"csv", "x"}, {"currency", "XYZ"}}, "unsupported currency 'XYZ'"},
      {"get_part", {{"part_number", "X"}, {"language", "de"}}, "unknown argument 'language' in get_part"},
  };
  for (const Case& c : cases) {
    Server server;
    server.initialize();
    // The refusal comes back at once as an McpReply, not as a call to run.
    McpOutcome outcome = server.send(call_tool(8, c.tool, c.arguments));
    auto* reply = std::get_if<McpReply>(&outcome);
    ASSERT_NE(reply, nullptr) << c.tool << " " << c.arguments;
    const json& result = reply->message["result"];
    EXPECT_EQ(result["isError"], true) << c.arguments;
    EXPECT_NE(result["content"][0]["text"].get<std::string>().find(c.says), std::string::npos)
        << result["content"][0]["text"] << " for " << c.arguments;
    // A refused argument never reaches a tool.
    EXPECT_TRUE(server.log.copy().empty());
  }
}

TEST(McpProtocol, ArgumentsReadWithTheirDefaults) {
  struct Case {
    std::string tool;
    json arguments;
    std::string asked;
  };
  // The log lines show defaults filled in, 7.0 taken as the integer 7, a keyword of exactly 1024
  // bytes taken, and currency and site upper-cased, so gbp and uk become GBP @UK.
  for (const Case& c : std::vector<Case>{
           {"search_parts", {{"keyword", "lm358"}}, "search lm358 10 false"},
           {"search_parts", {{"keyword", "10k 0603"}, {"limit", 50}, {"in_stock_only", true}}, "search 10k 0603 50 true"},
           {"search_parts", {{"keyword", "x"}, {"limit", 7.0}}, "search x 7 false"},
           {"search_parts", {{"keyword", std::string(1024, 'k')}, {"limit", 1}}, "search " + std::string(1024, 'k') + " 1 false"},
           {"get_part", {{"part_number", "296-LM358DR-ND"}}, "part 296-LM358DR-ND"},
           {"search_parts", {{"keyword", "x"}, {"currency", "EUR"}}, "search x 10 false EUR"},
           {"search_parts", {{"keyword", "x"}, {"currency", "gbp"}, {"site", "uk"}}, "search x 10 false GBP @UK"},
           {"get_part", {{"part_number", "X"}, {"site", "JP"}}, "part X @JP"},
           {"backend_health", json::object(), "health"},
       }) {
    Server server;
    server.initialize();
    json reply = server.answer(call_tool(1, c.tool, c.arguments));
    EXPECT_FALSE(reply["result"].contains("isError")) << reply;
    EXPECT_EQ(server.log.copy(), std::vector<std::string>{c.asked});
  }
  // Without "arguments" at all, a tool that takes none is called.
  Server server;
  server.initialize();
  EXPECT_FALSE(server.answer(request(2, "tools/call", {{"name", "backend_health"}}))["result"].contains("isError"));
}

TEST(McpProtocol, BomBodyCarriesTheDefaultsAndProgressGoesOutIncreasing) {
  Server server;
  json body_seen;
  server.tools.bom = [&](const json& body, const BomProgress& progress,
                         const std::function<bool()>&) -> Result<McpAnswer> {
    body_seen = body;
    // Progress goes 0, 1, 1, 3, 2 of 3, and only 0, 1 and 3 are expected to go out: the repeated 1
    // and the backward 2 are dropped.
    for (uint64_t priced : {0, 1, 1, 3, 2}) progress(priced, 3);
    return McpAnswer{{{"boards", 1}, {"lines", json::array()}, {"totals", {{"lines", 3}, {"priced", 3}}}}, ""};
  };
  server.initialize();
  json call = call_tool(1, "price_bom", {{"lines", {{{"part", "X"}, {"quantity", 2}}}}});
  // The progressToken in _meta is what makes the call send notifications/progress.
  call["params"]["_meta"] = {{"progressToken", "tok"}};
  McpOutcome outcome = server.send(call);
  // A BOM call comes back as an McpCall to run, not as a reply.
  auto* pending = std::get_if<McpCall>(&outcome);
  ASSERT_NE(pending, nullptr);
  std::vector<json> sent;
  json reply = pending->run([&](const json& m) { sent.push_back(m); }, [] { return false; });
  // The body gets boards 1 and spares 0 filled in beside the lines as given; detail does not
  // travel in it.
  EXPECT_EQ(body_seen, json::parse(R"({"boards":1,"lines":[{"part":"X","quantity":2}],"spares":0})"));
  ASSERT_EQ(sent.size(), 3u);
  std::vector<uint64_t> progress;
  for (const json& m : sent) {
    EXPECT_EQ(m["method"], "notifications/progress");
    EXPECT_FALSE(m.contains("id"));
    EXPECT_EQ(m["params"]["progressToken"], "tok");
    EXPECT_EQ(m["params"]["total"], 3);
    progress.push_back(m["params"]["progress"]);
  }
  EXPECT_EQ(progress, (std::vector<uint64_t>{0, 1, 3}));
  // The last notification carries a readable message counting the parts looked up.
  EXPECT_EQ(sent[2]["params"]["message"], "looked up 3 of 3 parts");
  // The summary is drawn from totals and boards: 3 of 3 lines priced for 1 board.
  EXPECT_EQ(reply["result"]["content"][0]["text"], "3 of 3 lines priced for 1 board");

  // Without a progress token nothing is sent but the answer.
  sent.clear();
  McpOutcome quiet = server.send(call_tool(2, "price_bom", {{"csv", "MPN,Qty\nX,1\n"}, {"boards", 10}}));
  std::get<McpCall>(quiet).run([&](const json& m) { sent.push_back(m); }, [] { return false; });
  EXPECT_TRUE(sent.empty());
  EXPECT_EQ(body_seen, json::parse(R"({"boards":10,"csv":"MPN,Qty\nX,1\n","spares":0})"));

  // The currency and site asked travel in the body, as the service's bom action takes them.
  McpOutcome euros =
      server.send(call_tool(3, "price_bom", {{"csv", "MPN,Qty\nX,1\n"}, {"currency", "eur"}, {"site", "de"}}));
  std::get<McpCall>(euros).run([&](const json& m) { sent.push_back(m); }, [] { return false; });
  // eur and de arrive upper-cased as EUR and DE.
  EXPECT_EQ(body_seen, json::parse(R"({"boards":1,"csv":"MPN,Qty\nX,1\n","currency":"EUR","site":"DE","spares":0})"));
}

TEST(McpProtocol, TheCallsWorkLearnsOfItsCancellation) {
  Server server;
  bool seen_cancelled = false;
  server.tools.bom = [&](const json&, const BomProgress&, const std::function<bool()>& cancelled) -> Result<McpAnswer> {
    // The run's cancellation is already true, and the tool must see it through its cancelled
    // callback.
    seen_cancelled = cancelled();
    return std::unexpected("cancelled");
  };
  server.initialize();
  McpOutcome outcome = server.send(call_tool(1, "price_bom", {{"csv", "x"}}));
  std::get<McpCall>(outcome).run([](const json&) {}, [] { return true; });
  EXPECT_TRUE(seen_cancelled);
}

TEST(McpProtocol, HealthKeepsOnlyWhatItsSchemaNames) {
  Server server;
  server.tools.health = []() -> Result<McpAnswer> {
    // Only members the schema names with the right type are kept: ok "yes" becomes false,
    // cache_size -1, the string quota limit, burst and extra disappear, and the escape character
    // in the version becomes U+FFFD.
    return McpAnswer{json::parse(R"({"ok":"yes","version":"1\u001b[31m","cache_size":-1,"cache_max":200,
      "quota":{"limit":"1000","remaining":812,"calls_today":3,"burst":1},"extra":{"a":1},"api_reachable":false,
      "api_error":"DigiKey timed out"})"),
                     ""};
  };
  server.initialize();
  json result = server.answer(call_tool(1, "backend_health", json::object()))["result"];
  EXPECT_EQ(result["structuredContent"],
            json::parse(R"({"ok":false,"version":"1\ufffd","cache_max":200,"api_reachable":false,
              "api_error":"DigiKey timed out","quota":{"calls_today":3,"remaining":812}})"));
  // With the backend not ok and DigiKey not reachable, the summary says both and adds the API
  // error.
  EXPECT_EQ(result["content"][0]["text"], "backend not ok (version 1\ufffd); DigiKey not reachable: DigiKey timed out");
}

TEST(McpProtocol, AnAnswerAtHandIsGivenWithoutRunningTheCall) {
  Server server;
  // Only the keyword "cached" has an answer at hand, written with call_result_text as a kept
  // search result would be.
  server.tools.search_at_hand = [](const std::string& keyword, uint32_t, bool, const LocaleChoice&) -> std::optional<McpResultText> {
    if (keyword == "cached")
      return call_result_text(Result<McpAnswer>(McpAnswer{to_json(fake_result(keyword)), ""}), McpTool::search);
    return std::nullopt;
  };
  server.initialize();
  McpOutcome hit = server.send(call_tool("one", "search_parts", {{"keyword", "cached"}}));
  auto answer = std::get<McpCall>(hit).at_hand();
  ASSERT_TRUE(answer);
  // Written around the kept result, it is the text the call itself would have answered.
  server.tools.search = [](const std::string& keyword, uint32_t, bool, const LocaleChoice&) -> Result<McpAnswer> {
    return McpAnswer{to_json(fake_result(keyword)), ""};
  };
  EXPECT_EQ(*answer, mcp_text(std::get<McpCall>(hit).run([](const json&) {}, [] { return false; })));
  EXPECT_EQ(json::parse(*answer)["result"]["structuredContent"]["query"], "cached");
  // The text at hand carries the request's own id, "one".
  EXPECT_EQ(json::parse(*answer)["id"], "one");
  McpOutcome miss = server.send(call_tool(2, "search_parts", {{"keyword", "other"}}));
  EXPECT_FALSE(std::get<McpCall>(miss).at_hand());
  // For get_part, at_hand is an empty function, not one that returns nothing.
  EXPECT_FALSE(std::get<McpCall>(server.send(call_tool(3, "get_part", {{"part_number", "X"}}))).at_hand);
  // Neither the hit nor the misses ran a tool that logs.
  EXPECT_TRUE(server.log.copy().empty());
}

}  // namespace

TEST(McpProtocol, ProgressOfAQuickBomIsThinnedToTenASecondWithTheLastAlwaysSent) {
  Server server;
  server.tools.bom = [&](const json&, const BomProgress& progress, const std::function<bool()>&) -> Result<McpAnswer> {
    // A thousand steps in a tight loop, far faster than the thinning lets through.
    for (uint64_t done = 1; done <= 1000; ++done) progress(done, 1000);
    return McpAnswer{{{"boards", 1}, {"lines", json::array()}, {"totals", {{"lines", 1000}, {"priced", 1000}}}}, ""};
  };
  server.initialize();
  json call = call_tool(1, "price_bom", {{"csv", "MPN,Qty\nX,1\n"}});
  call["params"]["_meta"] = {{"progressToken", 9}};
  std::vector<std::pair<std::chrono::steady_clock::time_point, uint64_t>> sent;
  std::get<McpCall>(server.send(call)).run(
      [&](const json& m) { sent.emplace_back(std::chrono::steady_clock::now(), m["params"]["progress"]); },
      [] { return false; });
  ASSERT_FALSE(sent.empty());
  // The final step, 1000 of 1000, is sent even when it falls inside the thinning window.
  EXPECT_EQ(sent.back().second, 1000u);
  // With a rate of N a second, notification i must come at least one second after notification
  // i−N, so no window of N+1 notifications is shorter than a second.
  for (std::size_t i = MCP_PROGRESS_PER_SECOND; i < sent.size(); ++i)
    EXPECT_GE(sent[i].first - sent[i - MCP_PROGRESS_PER_SECOND].first, std::chrono::seconds(1)) << "notification " << i;
}

TEST(McpProtocol, IdsAreEchoedAsWritten) {
  struct Case {
    const char* name;
    std::string id;  // as the request writes it
  };
  // The ids cover small and negative integers, the largest unsigned 64-bit value, 2^64 (one past
  // it), a negative far past 64 bits, and a string; each must come back character for character.
  for (const Case& c : std::vector<Case>{{"a small integer", "7"},
                                         {"a negative integer", "-12"},
                                         {"the largest 64-bit integer", "18446744073709551615"},
                                         {"2^64", "18446744073709551616"},
                                         {"far past 64 bits", "-123456789012345678901234567890"},
                                         {"a string", R"("req-1")"}}) {
    Server server;
    // The session is fresh, and ping is answered before initialize.
    McpOutcome outcome = server.send(R"({"jsonrpc":"2.0","id":)" + c.id + R"(,"method":"ping"})");
    // The check compares text from mcp_text, since comparing JSON values would not show how the id
    // is written.
    EXPECT_EQ(mcp_text(std::get<McpReply>(outcome).message), R"({"id":)" + c.id + R"(,"jsonrpc":"2.0","result":{}})")
        << c.name;
  }
  // A string that would pass for such an id is no id.
  Server server;
  // A NUL followed by 12 is how a big id is held inside, so the string is made an invalid id and
  // the ping is refused.
  McpOutcome made_up = server.send(R"({"jsonrpc":"2.0","id":"\u000012","method":"ping"})");
  EXPECT_EQ(std::get<McpReply>(made_up).message["error"]["code"], rpc::INVALID_REQUEST);
}
