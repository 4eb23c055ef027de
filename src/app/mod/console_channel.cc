#include "app/mod/console_channel.h"

#include "app/mod/app_http.h"

using nlohmann::json;

HttpAnswer post_console(AppState& state, const HttpServerRequest& request) {
  auto message = read_json_body(request);
  if (!message) return error_reply(400, message.error());
  {
    std::lock_guard guard(state.console_lock);
    while (state.console.size() >= CONSOLE_CAPACITY) state.console.pop_front();
    state.console.push_back(std::move(*message));
  }
  return json_reply(200, json{{"ok", true}});
}

HttpAnswer list_console(AppState& state) {
  json messages = json::array();
  {
    std::lock_guard guard(state.console_lock);
    for (const auto& m : state.console) messages.push_back(m);
  }
  return json_reply(200, json{{"messages", std::move(messages)}});
}

HttpAnswer clear_console(AppState& state) {
  {
    std::lock_guard guard(state.console_lock);
    state.console.clear();
  }
  return json_reply(200, json{{"ok", true}});
}
