#pragma once
// The app's HTTP routes: the page, its JSON API, the proxy to the backend, the channels.
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "app/mod/app_state.h"
#include "client/backend.h"
#include "net/http_client.h"
#include "net/http_server.h"

/// Everything a request may touch; built once by run_app.
struct AppContext {
  std::shared_ptr<AppState> state;
  HttpSend backend_send = http_send;  // how requests reach the backend; scripted in tests
  HttpSendLines backend_send_lines = http_send_lines;  // and streamed ones
  std::vector<std::string> hosts;     // Host values answered (anything else may be a DNS-rebinding page)
  std::vector<std::string> origins;   // Origin values allowed to make requests
  std::function<void()> remove_tab;   // at shutdown; its outcome does not matter
  std::shared_ptr<const std::string> page;  // the search page as served; null serves the bare document
  /// Runs a job that waits on the backend or orvane-cli off the serving loop; unset runs it in place.
  std::function<void(std::function<void()>)> run_later;
  /// Runs a BOM pricing, which may take minutes, on threads of its own; unset runs it in place.
  std::function<void(std::function<void()>)> run_bom;
};

/// The backend as the app reaches it.
Backend app_backend(const AppContext& app);

/// Answers one request. A shutdown answer comes back with stop_after_sending set.
HttpAnswer handle_app_request(const AppContext& app, const HttpServerRequest& request);
