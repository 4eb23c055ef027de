#pragma once
// Streamed answers: a body that producers write piece by piece from any thread while the loop sends
// it. The connection is set aside (suspended) whenever no piece waits, so an idle stream costs the
// loop nothing, and a write brings it back.
#include <cstddef>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <string>

#include "net/server_state.h"

namespace httpd {

// Shared by the writer's copies, the library's response and the server's list of streams. Every
// field under `lock` unless said otherwise.
struct StreamQueue {
  std::mutex lock;
  std::deque<std::string> pieces;
  std::size_t front_sent = 0;    // bytes of the first piece already handed to the library
  std::size_t queued = 0;        // bytes waiting, over all pieces
  std::size_t cap = 0;           // HttpServerLimits::stream_queue_bytes
  // When the queue last went past `cap`, or last had bytes taken while past it.
  Clock::time_point over_since;
  bool ended = false;            // end() called: the chunked end follows the last piece
  bool abandoned = false;        // the last writer went without end(): cut off after the last piece
  bool closed = false;           // client gone, server stopping or response freed: nothing more goes out
  bool waiting = false;          // suspended for want of a piece; whoever clears it resumes the connection
  uint64_t waits = 0;
  // Fixed at the start.
  MHD_Connection* connection = nullptr;  // valid while the response is held (until `closed`)
  int fd = -1;                           // the connection's socket
  bool http_1_0 = false;
  std::shared_ptr<const Doorbell> doorbell;
  // Only the loop's: set aside by the reader and not yet called again.
  bool suspended = false;
};

/// Sends the answer's head with a body to come, then hands its writer to answer.stream.
MHD_Result start_stream(HttpServerState& state, MHD_Connection* connection, RequestContext& ctx, HttpAnswer answer);

/// Ends the streams whose client has gone while they wait for a piece (a client closing its side
/// of the connection is taken as gone: a browser's Stop looks just so). For the loop's sweep.
void drop_streams_of_gone_clients(HttpServerState& state);

/// Cuts off the streams past their queue's bound from which the client has taken nothing for
/// HttpServerLimits::stream_stall: a client that does not read holds no producer and little memory.
void cut_off_stalled_streams(HttpServerState& state, Clock::time_point now);

/// Cuts off every stream still being written (on stopping); each writer returns false from then on.
void cut_off_streams(HttpServerState& state);

/// Whether some stream's connection is still set aside (the library must not be stopped then).
bool streams_suspended(const HttpServerState& state);

}  // namespace httpd

/// What the copies of one HttpStreamWriter share: the last to go ends or abandons the stream.
struct HttpStreamHold {
  std::shared_ptr<httpd::StreamQueue> queue;
  explicit HttpStreamHold(std::shared_ptr<httpd::StreamQueue> q) : queue(std::move(q)) {}
  HttpStreamHold(const HttpStreamHold&) = delete;
  ~HttpStreamHold();
};
