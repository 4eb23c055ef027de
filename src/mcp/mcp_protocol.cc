/*
 * Turns one received MCP message into an outcome: silence, a reply to send now, a tool call for
 * the transport to run, or a cancellation. Text is read first (size, UTF-8, JSON, integer ids past
 * 64 bits). handle_mcp_json then checks the JSON-RPC envelope and splits notifications from
 * requests, and request checks the method and params before routing ping, initialize, tools/list
 * and tools/call. The only state is the McpSession: initialize sets it and request consults it,
 * except in a stateless session, which is never changed. mcp_text writes messages out and puts big
 * ids back as bare numbers.
 */
#include "mcp/mcp_protocol.h"

#include <algorithm>

#include "base/json_members.h"
#include "base/json_text.h"
#include "base/outside_text.h"
#include "base/utf8.h"
#include "mcp/mcp_tool_call.h"
#include "mcp/mcp_tool_list.h"

using nlohmann::json;

namespace {

const char* const INSTRUCTIONS =
    "Searches DigiKey's catalogue of electronic components: search_parts for keywords and partial part numbers, "
    "get_part for one exact part number, price_bom to price a bill of materials for a number of boards, "
    "find_substitutes for replacements of a part that is short, obsolete or not found, "
    "backend_health when calls fail. Every tool only reads; prices are US dollars.";

McpReply error_reply(const json& id, int code, const std::string& message) {
  return McpReply{rpc_error(id, code, message)};
}

// A name or method from the message, bounded and made inert before an error repeats it.
std::string quoted(const std::string& text) { return "'" + outside_text(text.substr(0, 200)) + "'"; }

// A version not in the list, the empty string included, gets the newest; for example, 2024-11-05
// is answered with 2025-11-25.
std::string negotiated(const std::string& requested) {
  return mcp_version_supported(requested) ? requested : std::string(MCP_VERSIONS.front());
}

McpOutcome initialize(McpSession& session, const McpTools& tools, const json& id, const json& params) {
  // A stateless session may send initialize any number of times, because answering it keeps
  // nothing.
  if (session.initialized && !session.stateless)
    return error_reply(id, rpc::INVALID_REQUEST, "Invalid Request: initialize was already answered");
  const json* requested = find_member(params, "protocolVersion");
  if (!requested || !requested->is_string())
    return error_reply(id, rpc::INVALID_PARAMS, "Invalid params: protocolVersion must be a string naming a version");
  std::string version = negotiated(requested->get<std::string>());
  // A stateless session is left as it was, so every later message still stands alone.
  if (!session.stateless) {
    session.initialized = true;
    session.version = version;
  }
  json server_info = {{"name", "orvane-digikey"},
                      {"title", "DigiKey parts search"},
                      {"version", ORVANE_VERSION},
                      {"description", "DigiKey catalogue search through " + tools.backend}};
  return McpReply{.message = result_message(id, {{"protocolVersion", version},
                                      {"capabilities", {{"tools", {{"listChanged", false}}}}},
                                      {"serverInfo", std::move(server_info)},
                                      {"instructions", INSTRUCTIONS}}),
                  .answers_initialize = true};
}

McpOutcome tools_list(const json& id, const json& params) {
  // Every tool fits on one page; a cursor can only be one this server never gave.
  if (find_member(params, "cursor")) return error_reply(id, rpc::INVALID_PARAMS, "Invalid params: unknown cursor");
  return McpReply{result_message(id, {{"tools", mcp_tool_list()}})};
}

McpOutcome request(McpSession& session, const McpTools& tools, const std::string& method, const json& id,
                   const json* params) {
  // Unknown methods are refused before params or initialization are looked at, so they get
  // METHOD_NOT_FOUND even before initialize and even with params that are not an object.
  static const std::array<std::string_view, 4> METHODS = {"ping", "initialize", "tools/list", "tools/call"};
  if (std::find(METHODS.begin(), METHODS.end(), method) == METHODS.end())
    return error_reply(id, rpc::METHOD_NOT_FOUND, "Method not found: " + quoted(method));
  // A request without params reads as one with {}.
  static const json no_params = json::object();
  if (params && !params->is_object())
    return error_reply(id, rpc::INVALID_PARAMS, "Invalid params: \"params\" must be an object");
  const json& p = params ? *params : no_params;
  // ping and initialize come before the initialization check, as the only methods a fresh session
  // answers.
  if (method == "ping") return McpReply{result_message(id, json::object())};
  if (method == "initialize") return initialize(session, tools, id, p);
  if (!session.initialized && !session.stateless)
    return error_reply(id, rpc::INVALID_REQUEST, "Invalid Request: the server is not initialized; send initialize first");
  if (method == "tools/list") return tools_list(id, p);
  return tools_call(tools, id, p);
}

McpOutcome notification(const std::string& method, const json* params) {
  // A cancellation whose requestId is missing, null or of any other invalid type falls through to
  // silence, like any other notification.
  if (method == "notifications/cancelled" && params)
    if (const json* request_id = find_member(*params, "requestId"); request_id && valid_request_id(*request_id))
      return McpCancel{*request_id};
  // notifications/initialized needs nothing, and a notification is never answered, not even when unknown.
  return McpSilence{};
}

}  // namespace

json result_message(const json& id, json result) {
  return {{"jsonrpc", "2.0"}, {"id", id}, {"result", std::move(result)}};
}

json rpc_error(const json& id, int code, const std::string& message) {
  return {{"jsonrpc", "2.0"}, {"id", id}, {"error", {{"code", code}, {"message", message}}}};
}

json oversized_message_error() {
  return rpc_error(nullptr, rpc::INVALID_REQUEST,
                   "Invalid Request: message over " + std::to_string(MCP_MAX_MESSAGE_BYTES / (1024 * 1024)) +
                       " MiB refused");
}

bool valid_request_id(const json& id) { return id.is_string() || id.is_number_integer(); }  // big ids are strings

bool mcp_batches_allowed(std::string_view version) { return version == "2025-03-26"; }

bool mcp_version_supported(std::string_view version) {
  for (std::string_view v : MCP_VERSIONS)
    if (v == version) return true;
  return false;
}

namespace {

// An integer id too large for 64 bits is kept as a string holding its digits as written, behind a
// NUL no text a client sends can begin an id with (such an id is refused), and written back as the
// bare number: an id is echoed exactly, not as the nearest double.
constexpr char BIG_ID = '\0';

// A big id needs at least one digit after the marker; a lone NUL is an ordinary string.
bool big_id(const json& id) {
  if (!id.is_string()) return false;
  const auto& text = id.get_ref<const std::string&>();
  return text.size() > 1 && text[0] == BIG_ID;
}

// Tells whether text the parser reported as a float was written as an integer: an optional minus,
// then digits only. 4.5 and 1e30 stay floats.
bool integer_literal(std::string_view text) {
  if (text.starts_with('-')) text.remove_prefix(1);
  return !text.empty() && text.find_first_not_of("0123456789") == std::string_view::npos;
}

// Builds the document as json does, but an integer literal past 64 bits becomes a big id.
struct BigIdReader : nlohmann::detail::json_sax_dom_parser<json> {
  using nlohmann::detail::json_sax_dom_parser<json>::json_sax_dom_parser;
  // nlohmann's parser hands an integer that does not fit 64 bits to number_float, together with
  // its text as written; only those numbers become marked strings, and every other float keeps its
  // double.
  bool number_float(double value, const std::string& text) {
    if (!integer_literal(text)) return json_sax_dom_parser::number_float(value, text);
    std::string big = std::string(1, BIG_ID) + text;
    return string(big);
  }
};

// Indent -1 writes compactly, and the replace handler substitutes invalid UTF-8 instead of
// throwing; nlohmann's default object type keeps members sorted.
std::string dumped(const json& value) { return value.dump(-1, ' ', false, json::error_handler_t::replace); }

// A message's id past 64 bits read again from its text as a big id; a string id that would pass for
// one is made an id that is refused.
void keep_big_ids(json& message, std::string_view text) {
  if (!message.is_object()) return;
  auto id = message.find("id");
  // A client's string id that begins with NUL becomes an array, which valid_request_id refuses, so
  // no string can pose as a big id.
  if (id != message.end() && id->is_string() && id->get_ref<const std::string&>().starts_with(BIG_ID)) *id = json::array();
  const json* params = find_member(message, "params");
  const json* request_id = params ? find_member(*params, "requestId") : nullptr;
  // The text is read a second time only when the id, or a cancellation's requestId, came out as a
  // float, since that is how an integer past 64 bits first appears.
  const bool float_id = (id != message.end() && id->is_number_float()) || (request_id && request_id->is_number_float());
  if (!float_id) return;
  json again;
  // With false, a parse error shows in the result of sax_parse instead of throwing; if that
  // reading fails, the first reading stands.
  BigIdReader reader(again, false);
  if (json::sax_parse(text, &reader) && !reader.is_errored()) message = std::move(again);
}

}  // namespace

std::string mcp_text(const json& message) {
  // A big id on its own is written as its digits without the marker, so it comes out as a bare
  // number.
  if (big_id(message)) return message.get_ref<const std::string&>().substr(1);
  auto id = message.is_object() ? message.find("id") : message.end();
  if (id == message.end() || !big_id(*id)) return dumped(message);
  json rest = message;
  rest.erase("id");
  const std::string others = dumped(rest);
  // Puts the id in front of the other members. For the big id 18446744073709551616 with others
  // {"jsonrpc":"2.0","result":{}}, substr(1) drops the brace after a comma, giving
  // {"id":18446744073709551616,"jsonrpc":"2.0","result":{}}; when others is only {}, no comma is
  // added.
  return "{\"id\":" + mcp_text(*id) + (others.size() > 2 ? "," : "") + others.substr(1);
}

std::variant<json, McpReply> read_mcp_message(std::string_view text) {
  // Size is checked before anything else, so an oversized message is never parsed and answers with
  // a null id.
  if (text.size() > MCP_MAX_MESSAGE_BYTES) return McpReply{oversized_message_error()};
  if (!valid_utf8(text)) return error_reply(nullptr, rpc::PARSE_ERROR, "Parse error: the message is not valid UTF-8");
  auto parsed = parse_json_text(text);
  if (!parsed) {
    // Only the too-deep case names its reason; every other failure reads as not valid JSON.
    const std::string why = parsed.error() == JSON_TOO_DEEP ? std::string(JSON_TOO_DEEP) : "not valid JSON";
    return error_reply(nullptr, rpc::PARSE_ERROR, "Parse error: " + why);
  }
  // Needs the same text that was just parsed, because a big id can only be recovered from its
  // characters as written.
  keep_big_ids(*parsed, text);
  return std::move(*parsed);
}

McpOutcome handle_mcp_message(McpSession& session, const McpTools& tools, std::string_view text) {
  auto read = read_mcp_message(text);
  if (auto* refused = std::get_if<McpReply>(&read)) return std::move(*refused);
  return handle_mcp_json(session, tools, std::get<json>(read));
}

std::vector<McpOutcome> handle_mcp_batch(McpSession& session, const McpTools& tools, const json& batch) {
  std::vector<McpOutcome> out;
  if (!batch.is_array() || batch.empty()) {
    out.push_back(error_reply(nullptr, rpc::INVALID_REQUEST, "Invalid Request: a batch must hold at least one message"));
    return out;
  }
  for (const json& message : batch) {
    const json* method = find_member(message, "method");
    // An initialize inside a batch is answered with an error that carries its id when valid, and
    // the rest of the batch still runs.
    if (method && *method == "initialize") {
      const json* id = find_member(message, "id");
      out.push_back(error_reply(id && valid_request_id(*id) ? *id : json(nullptr), rpc::INVALID_REQUEST,
                                "Invalid Request: initialize must not be part of a batch"));
      continue;
    }
    // A batch inside a batch is refused by handle_mcp_json as any array is.
    out.push_back(handle_mcp_json(session, tools, message));
  }
  return out;
}

std::optional<std::string> mcp_batch_text(const std::vector<std::string>& answers) {
  if (answers.empty()) return std::nullopt;
  std::string text = "[";
  // A comma goes in whenever text holds more than the opening bracket, that is, before every
  // answer but the first.
  for (const std::string& answer : answers) text += (text.size() > 1 ? "," : "") + answer;
  return text + "]";
}

McpOutcome handle_mcp_json(McpSession& session, const McpTools& tools, const json& message) {
  // Arrays are refused here. Batches come through handle_mcp_batch, which calls this function for
  // each element, so an array nested in a batch is refused too.
  if (message.is_array() && message.empty())
    return error_reply(nullptr, rpc::INVALID_REQUEST, "Invalid Request: an empty batch");
  if (message.is_array())
    return error_reply(nullptr, rpc::INVALID_REQUEST,
                       "Invalid Request: batches are taken only under protocol version 2025-03-26; send one "
                       "JSON-RPC message at a time");
  if (!message.is_object())
    return error_reply(nullptr, rpc::INVALID_REQUEST, "Invalid Request: a message must be a JSON object");

  const json* id = find_member(message, "id");
  const bool id_ok = id && valid_request_id(*id);
  // Errors echo the id only when it is valid; otherwise they carry null. For example, id 4.5 is
  // refused with id null.
  const json reply_id = id_ok ? *id : json(nullptr);
  const json* version = find_member(message, "jsonrpc");
  if (!version || *version != "2.0")
    return error_reply(reply_id, rpc::INVALID_REQUEST, "Invalid Request: \"jsonrpc\" must be \"2.0\"");

  const json* method = find_member(message, "method");
  if (!method) {
    // A response to a request of ours; this server sends none, so there is nothing to match it with.
    if (id && (message.contains("result") || message.contains("error"))) return McpSilence{};
    return error_reply(reply_id, rpc::INVALID_REQUEST, "Invalid Request: no \"method\"");
  }
  if (!method->is_string()) return error_reply(reply_id, rpc::INVALID_REQUEST, "Invalid Request: \"method\" must be a string");
  // An id that is present but invalid, such as null, true or [1], refuses the message instead of
  // making it a notification.
  if (id && !id_ok)
    return error_reply(nullptr, rpc::INVALID_REQUEST, "Invalid Request: \"id\" must be a string or an integer");

  const json* params = find_member(message, "params");
  const std::string& name = method->get_ref<const std::string&>();
  // With no id member at all, the message is a notification and gets no answer, whatever its
  // method.
  if (!id) return notification(name, params);
  return request(session, tools, name, *id, params);
}
