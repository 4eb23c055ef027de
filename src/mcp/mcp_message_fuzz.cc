// One message through the protocol handler, in a fresh session, an initialized one and a stateless
// one, with tools that answer at once; every call the handler hands out is run. Whatever comes in,
// every message going out must be JSON-RPC 2.0 and must serialise. A message that reads as an
// object is also given to the summaries as a tool's answer.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string_view>

#include "base/json_text.h"
#include "digikey/component.h"
#include "mcp/mcp_protocol.h"
#include "mcp/mcp_summary.h"

using nlohmann::json;

namespace {

// Stops the fuzzer and prints at most 400 characters of the offending message, so a crash report
// shows what went out.
void require(bool ok, const char* what, const json& message) {
  if (ok) return;
  std::fprintf(stderr, "%s: %.400s\n", what, mcp_text(message).c_str());
  std::abort();
}

void check_message(const json& message) {
  require(message.is_object(), "not an object", message);
  require(message.value("jsonrpc", "") == "2.0", "no jsonrpc 2.0", message);
  const bool notification = message.contains("method") && !message.contains("id");
  // An answer must carry exactly one of result and error; the != makes having both, or neither,
  // fail.
  const bool answer = message.contains("id") && (message.contains("result") != message.contains("error"));
  require(notification || answer, "neither an answer nor a notification", message);
  if (auto error = message.find("error"); error != message.end())
    require(error->is_object() && error->contains("code") && error->at("code").is_number_integer(),
            "error without code", message);
  (void)mcp_text(message);
}

// Tools that answer at once, with two triggers so that fuzz inputs reach more paths: a limit of 13
// makes search fail, and a limit of 7 makes its answer stale.
McpTools fake_tools() {
  McpTools tools;
  tools.backend = "fuzz";
  tools.search = [](const std::string& keyword, uint32_t limit, bool, const LocaleChoice&) -> Result<McpAnswer> {
    if (limit == 13) return std::unexpected("DigiKey rate limit reached; retry after 60 s");
    SearchResult result{.components = {Component{.digikey_pn = keyword, .mpn = keyword}}, .count = limit, .query = keyword};
    return McpAnswer{to_json(result), limit == 7 ? "stale, 12 min old: DigiKey rate limit" : ""};
  };
  tools.part = [](const std::string& part, const LocaleChoice&) -> Result<McpAnswer> {
    return McpAnswer{to_json(SearchResult{.query = part}), ""};
  };
  tools.bom = [](const json& body, const BomProgress& progress, const std::function<bool()>& cancelled)
      -> Result<McpAnswer> {
    // Reports progress 0 to 3 of 3, stopping early once cancelled, so the progress path of a BOM
    // call is exercised.
    for (uint64_t i = 0; i <= 3 && !cancelled(); ++i) progress(i, 3);
    json document = body;
    document["totals"] = {{"lines", 3}, {"priced", 3}, {"total", "$1.0000"}};
    document["lines"] = json::array();
    return McpAnswer{document, ""};
  };
  tools.health = []() -> Result<McpAnswer> { return McpAnswer{{{"ok", true}, {"version", "fuzz"}}, ""}; };
  return tools;
}

void check_outcome(McpOutcome& outcome) {
  if (auto* reply = std::get_if<McpReply>(&outcome)) check_message(reply->message);
  if (auto* call = std::get_if<McpCall>(&outcome)) {
    require(valid_request_id(call->id), "call without a valid id", call->id);
    // An answer at hand is already text, so it is parsed back before being checked; the call is
    // still run below whether or not one was at hand.
    if (call->at_hand)
      if (auto answer = call->at_hand()) check_message(json::parse(*answer));
    // Every progress notification sent during the run must be a well-formed message too.
    check_message(call->run([](const json& m) { check_message(m); }, [] { return false; }));
  }
}

void run(McpSession& session, const McpTools& tools, std::string_view text) {
  McpOutcome outcome = handle_mcp_message(session, tools, text);
  check_outcome(outcome);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  // Built once and shared by every input, since these tools keep no state between calls.
  static const McpTools tools = fake_tools();
  const std::string_view text(reinterpret_cast<const char*>(data), size);

  // One text in three sessions reaches three paths: a fresh session answers only ping and
  // initialize, an initialized one reaches the tools, and a stateless one reaches them without
  // initialize.
  McpSession fresh;
  run(fresh, tools, text);
  McpSession initialized{.initialized = true, .version = "2025-11-25"};
  run(initialized, tools, text);
  McpSession stateless{.stateless = true};
  run(stateless, tools, text);

  // Batches are tried only when the text reads as a JSON array, in a session on 2025-03-26, the
  // one version that takes them.
  if (auto read = read_mcp_message(text); std::holds_alternative<json>(read) && std::get<json>(read).is_array()) {
    McpSession batches{.initialized = true, .version = "2025-03-26"};
    for (McpOutcome& outcome : handle_mcp_batch(batches, tools, std::get<json>(read))) check_outcome(outcome);
  }

  // Any object is handed to the summaries as if a tool had returned it, so they meet arbitrary
  // members and types.
  if (auto value = parse_json_text(text); value && value->is_object()) {
    (void)search_summary(*value);
    (void)part_summary(*value);
    (void)health_summary(*value);
    (void)bom_summary(*value);
    (void)mcp_text(health_structured(*value));
  }
  return 0;
}
