#pragma once
// The deadlines the library does not keep: a request's head, a body's pace, a refusal's linger.
#include <chrono>

#include "net/server_state.h"

namespace httpd {

// Deadlines are checked this often, so a connection is cut off at most this late.
constexpr std::chrono::milliseconds SWEEP_EVERY{250};

/// Shuts down the connections past their deadline and lets go of streams whose client has gone; does nothing
/// until SWEEP_EVERY has passed since the last sweep.
void cut_off_late_connections(HttpServerState& state);

}  // namespace httpd
