#pragma once
// The Model Context Protocol's server side: JSON-RPC 2.0 messages in, what to send back out, one
// message at a time, for every transport. A tools/call that may wait comes back as a call for the
// transport to run where it likes (a thread of its own, a worker pool), so reading never stops
// for a slow answer and a cancellation can always be read.
#include <array>
#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include <nlohmann/json.hpp>

#include "mcp/mcp_tools.h"

/// A longer message is refused without being kept.
inline constexpr std::size_t MCP_MAX_MESSAGE_BYTES = 4 * 1024 * 1024;

/// The protocol versions spoken, newest first: initialize answers the client's own version when it
/// is one of these, else the newest.
inline constexpr std::array<std::string_view, 3> MCP_VERSIONS = {"2025-11-25", "2025-06-18", "2025-03-26"};

/// JSON-RPC's error codes.
namespace rpc {
inline constexpr int PARSE_ERROR = -32700;
inline constexpr int INVALID_REQUEST = -32600;
inline constexpr int METHOD_NOT_FOUND = -32601;
inline constexpr int INVALID_PARAMS = -32602;
inline constexpr int INTERNAL_ERROR = -32603;
}  // namespace rpc

/// One client's conversation.
struct McpSession {
  /// Streamable HTTP without sessions: every message stands alone, as after initialize.
  bool stateless = false;
  bool initialized = false;  // initialize has been answered
  std::string version;       // the one it agreed on
};

/// Sends a notification to the client while a call runs; transports make it safe from any thread.
using McpNotify = std::function<void(const nlohmann::json& message)>;
/// True once the client has said it no longer waits.
using McpCancelled = std::function<bool()>;

/// Nothing to send: a notification, or a response from the client.
struct McpSilence {};
/// The answer, to send now.
struct McpReply {
  nlohmann::json message;
  bool answers_initialize = false;  // the answer of initialize, where a transport may name a session
};
/// A tools/call to run; its answer is sent unless the client cancels first. The tools handed to
/// the handler must outlive it.
struct McpCall {
  nlohmann::json id;
  /// The answer, as the text to send, when it is at hand without waiting (a fresh answer in
  /// memory); nothing: run it.
  std::function<std::optional<std::string>()> at_hand;
  /// Does the work and returns the answer. Progress goes through `notify`.
  std::function<nlohmann::json(const McpNotify& notify, const McpCancelled& cancelled)> run;
  /// Prices a BOM: may run for minutes, so not on the workers that answer searches.
  bool long_running = false;
  /// Sends notifications/progress while it runs (the request carried a progressToken).
  bool sends_progress = false;
};
/// The client no longer waits for the request with this id: stop it and send no answer.
struct McpCancel {
  nlohmann::json request_id;
};

using McpOutcome = std::variant<McpSilence, McpReply, McpCall, McpCancel>;

/// Handles one message as received (one line, one POST body).
McpOutcome handle_mcp_message(McpSession& session, const McpTools& tools, std::string_view text);

/// A message as received read as JSON, or the error that answers text that does not read.
std::variant<nlohmann::json, McpReply> read_mcp_message(std::string_view text);
/// Only 2025-03-26 has JSON-RPC batches; later versions dropped them.
bool mcp_batches_allowed(std::string_view version);
/// The outcome of each message of a batch (a JSON array) in order. An empty batch, and an initialize
/// inside one, are refused.
std::vector<McpOutcome> handle_mcp_batch(McpSession& session, const McpTools& tools, const nlohmann::json& batch);
/// The answers of a batch written as one JSON array; nothing when none of its messages is answered.
std::optional<std::string> mcp_batch_text(const std::vector<std::string>& answers);
/// Handles one message already read as JSON.
McpOutcome handle_mcp_json(McpSession& session, const McpTools& tools, const nlohmann::json& message);

/// {"id", "jsonrpc": "2.0", "result"}.
nlohmann::json result_message(const nlohmann::json& id, nlohmann::json result);
/// {"error": {"code", "message"}, "id", "jsonrpc": "2.0"}.
nlohmann::json rpc_error(const nlohmann::json& id, int code, const std::string& message);
/// The refusal of a message over MCP_MAX_MESSAGE_BYTES, which is never read far enough to know its id.
nlohmann::json oversized_message_error();

/// A JSON-RPC id this server accepts: a string or an integer.
bool valid_request_id(const nlohmann::json& id);
/// One of MCP_VERSIONS.
bool mcp_version_supported(std::string_view version);

/// A message as it goes out: compact, members in ascending order, never throwing on bad UTF-8.
std::string mcp_text(const nlohmann::json& message);
