#pragma once
// The page's console output, kept for anyone with HTTP at hand.
#include "app/mod/app_state.h"
#include "net/http_server.h"

HttpAnswer post_console(AppState& state, const HttpServerRequest& request);
HttpAnswer list_console(AppState& state);
HttpAnswer clear_console(AppState& state);
