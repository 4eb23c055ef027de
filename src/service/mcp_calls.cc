#include "service/mcp_calls.h"

#include <cstdint>
#include <random>

#include "mcp/mcp_protocol.h"

namespace {

std::string name_of(std::string_view session, const nlohmann::json& id) {
  return std::string(session) + '\n' + mcp_text(id);
}

}  // namespace

std::string new_mcp_session_id() {
  static constexpr char HEX[] = "0123456789abcdef";
  std::random_device random;  // the kernel's generator: ids must not be guessed
  std::string id;
  for (int i = 0; i < 4; ++i) {
    uint32_t bits = random();
    for (int j = 0; j < 8; ++j, bits >>= 4) id += HEX[bits & 0xF];
  }
  return id;
}

std::shared_ptr<std::atomic<bool>> begin_mcp_call(McpHttpCalls& calls, std::string_view session,
                                                  const nlohmann::json& id) {
  if (session.empty()) return std::make_shared<std::atomic<bool>>(false);
  std::lock_guard hold(calls.lock);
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
  if (session.empty()) return false;
  std::lock_guard hold(calls.lock);
  auto it = calls.by_name.find(name_of(session, id));
  if (it == calls.by_name.end()) return false;
  *it->second.cancelled = true;
  return true;
}
