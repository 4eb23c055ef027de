#include "net/server_deadlines.h"

#include <sys/socket.h>

#include "net/server_parking.h"
#include "net/server_stream.h"
#include "net/tcp_counters.h"

namespace httpd {
namespace {

// When the connection is due to be cut off, if what it is doing has a deadline.
std::optional<Clock::time_point> deadline(const HttpServerLimits& limits, ConnectionWatch& watch, Clock::time_point now) {
  const RequestContext* ctx = watch.request;
  if (ctx == nullptr || ctx->stage == Stage::head) {
    if (!watch.head_started) {
      // Without the kernel's count, the clock starts when the connection is first seen waiting.
      auto received = tcp_bytes_received(watch.fd);
      if (received && !watch.received_before) watch.received_before = received;
      if (received && *received <= *watch.received_before) return std::nullopt;
      watch.head_started = now;
    }
    return *watch.head_started + limits.head_deadline;
  }
  if (ctx->stage == Stage::body) {
    auto earned = limits.body_bytes_per_second == 0
                      ? std::chrono::seconds(0)
                      : std::chrono::seconds(ctx->body_received / limits.body_bytes_per_second);
    return ctx->body_started + limits.body_grace + earned;
  }
  if (ctx->stage == Stage::refused) return ctx->refused_at + limits.refusal_linger;
  return std::nullopt;
}

}  // namespace

void cut_off_late_connections(HttpServerState& state) {
  Clock::time_point now = Clock::now();
  if (now - state.last_sweep < SWEEP_EVERY) return;
  state.last_sweep = now;
  drop_streams_of_gone_clients(state);
  cut_off_stalled_streams(state, now);
  mark_parked_clients_gone(state);
  for (auto& [connection, watch] : state.connections) {
    if (watch.closing || watch.fd < 0) continue;
    auto due = deadline(state.limits, watch, now);
    if (!due || now < *due) continue;
    // Bytes that arrived in time and wait unread mean the client kept up and this loop did
    // not (a slow handler); bytes still trickling in after the deadline do not save it.
    bool refused = watch.request != nullptr && watch.request->stage == Stage::refused;
    if (!refused && tcp_unread_bytes(watch.fd) > 0) {
      auto quiet = tcp_quiet_for(watch.fd);
      if (!quiet || now - *quiet <= *due) continue;
    }
    // The library reads the end of the stream next and closes the connection itself.
    shutdown(watch.fd, SHUT_RDWR);
    watch.closing = true;
  }
}

}  // namespace httpd
