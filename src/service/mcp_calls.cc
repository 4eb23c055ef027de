#include "service/mcp_calls.h"

#include <cstdint>
#include <random>

#include "mcp/mcp_protocol.h"

namespace {

std::string name_of(std::string_view session, const nlohmann::json& id) {
  return std::string(session) + '\n' + mcp_text(id);
}

bool issued(const McpHttpCalls& calls, std::string_view session) {
  return !session.empty() && calls.issued.contains(std::string(session));
}

std::string new_session_id() {
  static constexpr char HEX[] = "0123456789abcdef";
  std::random_device random;  // the kernel's generator: ids must not be guessed
  std::string id;
  for (int i = 0; i < 4; ++i) {
    uint32_t bits = random();
    for (int j = 0; j < 8; ++j, bits >>= 4) id += HEX[bits & 0xF];
  }
  return id;
}

}  // namespace

std::string issue_mcp_session(McpHttpCalls& calls) {
  std::string id = new_session_id();
  std::lock_guard hold(calls.lock);
  calls.issued.insert(id);
  calls.issued_order.push_back(id);
  if (calls.issued_order.size() > MCP_ISSUED_SESSIONS) {
    calls.issued.erase(calls.issued_order.front());
    calls.issued_order.pop_front();
  }
  return id;
}

std::shared_ptr<std::atomic<bool>> begin_mcp_call(McpHttpCalls& calls, std::string_view session,
                                                  const nlohmann::json& id) {
  std::lock_guard hold(calls.lock);
  if (!issued(calls, session)) return std::make_shared<std::atomic<bool>>(false);
  auto& running = calls.by_name[name_of(session, id)];
  if (!running.cancelled) running.cancelled = std::make_shared<std::atomic<bool>>(false);
  ++running.count;
  return running.cancelled;
}

void end_mcp_call(McpHttpCalls& calls, std::string_view session, const nlohmann::json& id) {
  if (session.empty()) return;
  std::lock_guard hold(calls.lock);
  auto it = calls.by_name.find(name_of(session, id));
  if (it != calls.by_name.end() && --it->second.count <= 0) calls.by_name.erase(it);
}

bool cancel_mcp_call(McpHttpCalls& calls, std::string_view session, const nlohmann::json& id) {
  std::lock_guard hold(calls.lock);
  if (!issued(calls, session)) return false;
  auto it = calls.by_name.find(name_of(session, id));
  if (it == calls.by_name.end()) return false;
  *it->second.cancelled = true;
  return true;
}
