#pragma once
// What POST /mcp keeps between requests. The tools/call requests it is running, so that a
// notifications/cancelled, which comes in a POST of its own, can stop the call it names; and the
// results it wrote of fresh answers. Nothing else of a client is kept: a call is
// named by the client's Mcp-Session-Id and its request id, and forgotten when it ends. Without a
// session id a cancellation cannot be told apart from another client's, and stops nothing.
#include <atomic>
#include <cstddef>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "net/http_server.h"

/// Results of fresh answers as POST /mcp gives them, each kept with the stored answer it was written
/// from (a newer answer is written again). All are dropped when they would pass the byte cap.
struct McpWrittenResults {
  struct Kept {
    std::shared_ptr<const MappedBody> source;
    std::shared_ptr<const std::string> result;
  };
  std::mutex lock;
  std::map<std::string, Kept> by_key;  // by store key
  std::size_t bytes = 0;               // of the results kept
};
inline constexpr std::size_t MCP_WRITTEN_RESULTS_BYTES = 32 * 1024 * 1024;

struct McpHttpCalls {
  struct Running {
    std::shared_ptr<std::atomic<bool>> cancelled;
    int count = 0;  // calls under this name (a client reusing an id shares the flag)
  };
  std::mutex lock;
  std::map<std::string, Running> by_name;
  // The session ids this service gave, oldest first: an id a client made up names no calls, so two
  // clients that chose the same one cannot cancel each other.
  std::set<std::string> issued;
  std::deque<std::string> issued_order;
};
/// The session ids remembered; the oldest is forgotten beyond this.
inline constexpr std::size_t MCP_ISSUED_SESSIONS = 100'000;

/// A new random session id of 32 hex digits, remembered as issued.
std::string issue_mcp_session(McpHttpCalls& calls);

/// Notes a call as running; the flag turns true when it is cancelled. A session this service did not
/// issue (or none) gets a flag that nothing else can set.
std::shared_ptr<std::atomic<bool>> begin_mcp_call(McpHttpCalls& calls, std::string_view session,
                                                  const nlohmann::json& id);
/// Forgets one call begun under this name.
void end_mcp_call(McpHttpCalls& calls, std::string_view session, const nlohmann::json& id);
/// Cancels the calls under this name; false when none is running.
bool cancel_mcp_call(McpHttpCalls& calls, std::string_view session, const nlohmann::json& id);
