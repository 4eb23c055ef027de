#include "net/server_reuse.h"

#include <cstring>

namespace httpd {
namespace {

bool still_reusable(const HttpReuse& reuse, Clock::time_point now) {
  return now < reuse.until && reuse.generation && reuse.generation->load(std::memory_order_acquire) == reuse.seen;
}

}  // namespace

std::shared_ptr<const HttpAnswer> reusable_answer(HttpServerState& state, MHD_Connection* connection,
                                                  const char* method, const std::string& target) {
  if (state.reusable.empty() || std::strcmp(method, "GET") != 0) return nullptr;
  auto it = state.reusable.find(target);
  if (it == state.reusable.end()) return nullptr;
  if (!still_reusable(*it->second->reuse, Clock::now())) {
    state.reusable.erase(it);
    return nullptr;
  }
  auto has = [&](const char* name) {
    return mhd().lookup_connection_value(connection, MHD_HEADER_KIND, name) != nullptr;
  };
  if (has("Content-Length") || has("Transfer-Encoding") || has("Expect") || !has("Host")) return nullptr;
  const HttpReuse& reuse = *it->second->reuse;
  if (reuse.admits && !reuse.admits([&](const char* name) -> std::optional<std::string_view> {
        const char* value = mhd().lookup_connection_value(connection, MHD_HEADER_KIND, name);
        return value ? std::optional<std::string_view>(value) : std::nullopt;
      }))
    return nullptr;
  return it->second;
}

void remember(HttpServerState& state, const std::string& target, const HttpAnswer& answer) {
  if (state.reusable.size() >= state.limits.max_reused_answers) {
    Clock::time_point now = Clock::now();
    std::erase_if(state.reusable, [now](const auto& kept) { return !still_reusable(*kept.second->reuse, now); });
    if (state.reusable.size() >= state.limits.max_reused_answers) return;
  }
  state.reusable.insert_or_assign(target, std::make_shared<const HttpAnswer>(answer));
}

}  // namespace httpd
