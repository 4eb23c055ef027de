#pragma once
// The developer channel that runs code in the page: submit, hand out, collect results.
#include <chrono>
#include <string>
#include <string_view>

#include "app/mod/app_state.h"
#include "net/http_server.h"

/// "ev" and the nanoseconds since 1970 (0 for a clock set earlier).
std::string eval_id(std::chrono::system_clock::time_point now);

HttpAnswer submit_eval(AppState& state, const HttpServerRequest& request);
HttpAnswer take_pending_eval(AppState& state);
/// GET /eval/{id}; `path` is the whole request path.
HttpAnswer eval_result(AppState& state, std::string_view path);
/// POST /eval/{id}/result; `path` is the whole request path.
HttpAnswer store_eval_result(AppState& state, std::string_view path, const HttpServerRequest& request);
