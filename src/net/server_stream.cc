#include "net/server_stream.h"

#include <sys/socket.h>

#include <algorithm>
#include <cstring>
#include <utility>

#include "net/server_response.h"
#include "net/tcp_counters.h"

namespace httpd {
namespace {

// The block the library asks for when it reads a body without chunks (for HTTP/1.0 clients).
constexpr std::size_t READ_BLOCK = 16 * 1024;

// What the library's response holds: freed, by the library, once no connection sends it.
struct StreamResponse {
  HttpServerState* state;
  std::shared_ptr<StreamQueue> queue;
};

// Brings a set-aside connection back into the loop. Only whoever turned `waiting` off calls this
// (outside the lock), so each suspension has exactly one resume and the connection is still there.
void resume(const StreamQueue& q) {
  mhd().resume_connection(q.connection);
  q.doorbell->ring();
}

// The library asks for the next bytes of the body, on the loop.
ssize_t read_stream(void* cls, uint64_t, char* buf, size_t max) {
  StreamQueue& q = *static_cast<StreamResponse*>(cls)->queue;
  q.suspended = false;
  std::lock_guard hold(q.lock);
  if (q.closed) return MHD_CONTENT_READER_END_WITH_ERROR;
  if (q.queued > 0) {
    std::size_t n = 0;
    while (n < max && !q.pieces.empty()) {
      const std::string& front = q.pieces.front();
      std::size_t take = std::min(max - n, front.size() - q.front_sent);
      std::memcpy(buf + n, front.data() + q.front_sent, take);
      n += take;
      q.front_sent += take;
      if (q.front_sent == front.size()) {
        q.pieces.pop_front();
        q.front_sent = 0;
      }
    }
    q.queued -= n;
    if (q.queued > q.cap) q.over_since = Clock::now();  // slow, but taking
    return static_cast<ssize_t>(n);
  }
  if (q.ended) return MHD_CONTENT_READER_END_OF_STREAM;
  if (q.abandoned) {
    // Without chunks the end of the connection is the end of the answer: a reset, not a close,
    // tells the client this one is unfinished.
    if (q.http_1_0 && q.fd >= 0) {
      linger abort{1, 0};
      setsockopt(q.fd, SOL_SOCKET, SO_LINGER, &abort, sizeof abort);
    }
    return MHD_CONTENT_READER_END_WITH_ERROR;
  }
  // Nothing to send yet: set the connection aside rather than be asked again on every turn of the
  // loop. Under the lock, so no writer can resume it before it is suspended.
  ++q.waits;
  q.waiting = true;
  q.suspended = true;
  mhd().suspend_connection(q.connection);
  return 0;
}

void free_stream(void* cls) {
  auto* response = static_cast<StreamResponse*>(cls);
  StreamQueue& q = *response->queue;
  {
    std::lock_guard hold(q.lock);
    q.closed = true;
    q.waiting = false;
    q.pieces.clear();
    q.queued = 0;
  }
  q.suspended = false;
  response->state->streams.erase(response->queue);
  delete response;
}

// Nothing more goes out; writes return false from now on.
void close_queue(StreamQueue& q) {
  bool wake;
  {
    std::lock_guard hold(q.lock);
    q.closed = true;
    q.pieces.clear();
    q.queued = 0;
    wake = std::exchange(q.waiting, false);
  }
  if (wake) resume(q);
}

}  // namespace

MHD_Result start_stream(HttpServerState& state, MHD_Connection* connection, RequestContext& ctx, HttpAnswer answer) {
  auto queue = std::make_shared<StreamQueue>();
  queue->cap = state.limits.stream_queue_bytes;
  queue->connection = connection;
  if (const MHD_ConnectionInfo* info = mhd().get_connection_info(connection, MHD_CONNECTION_INFO_CONNECTION_FD))
    queue->fd = info->connect_fd;
  queue->http_1_0 = ctx.http_1_0;
  queue->doorbell = state.doorbell;
  // No body to write: the head goes out as for any stream, and the producer is never started.
  bool head_only = ctx.head_request || !status_has_body(answer.status);
  queue->ended = head_only;

  state.streams.insert(queue);
  auto* cls = new StreamResponse{&state, queue};
  MHD_Response* response =
      mhd().create_response_from_callback(MHD_SIZE_UNKNOWN, READ_BLOCK, read_stream, cls, free_stream);
  if (response == nullptr) {
    state.streams.erase(queue);
    delete cls;
    return MHD_NO;
  }
  add_headers(response, state, answer.headers);
  // Chunked, the library sends the chunked end after a HEAD answer's head. Sent as to HTTP/1.0
  // instead, the head goes alone, claims no length and ends the connection.
  if (ctx.head_request) mhd().set_response_options(response, MHD_RF_HTTP_1_0_COMPATIBLE_STRICT, MHD_RO_END);
  ctx.stop_after_sending = answer.stop_after_sending;
  ctx.stage = Stage::answering;
  MHD_Result queued = mhd().queue_response(connection, answer.status, response);
  mhd().destroy_response(response);  // the library's reference is the one left; without it, freed here
  if (queued != MHD_YES || head_only) return queued;
  HttpStreamWriter writer{std::make_shared<HttpStreamHold>(queue)};
  try {
    answer.stream(std::move(writer));
  } catch (...) {
    // The writers made so far are gone with the exception, which cuts the answer off.
  }
  return MHD_YES;
}

void drop_streams_of_gone_clients(HttpServerState& state) {
  for (const auto& queue : state.streams)
    if (queue->suspended && queue->fd >= 0 && peer_closed(queue->fd)) close_queue(*queue);
}

void cut_off_stalled_streams(HttpServerState& state, Clock::time_point now) {
  for (const auto& queue : state.streams) {
    bool stalled;
    {
      std::lock_guard hold(queue->lock);
      stalled = !queue->closed && queue->queued > queue->cap && now - queue->over_since >= state.limits.stream_stall;
    }
    if (!stalled) continue;
    close_queue(*queue);
    // A client that reads nothing never lets the library write again; the shutdown makes it look.
    if (queue->fd >= 0) shutdown(queue->fd, SHUT_RDWR);
  }
}

void cut_off_streams(HttpServerState& state) {
  for (const auto& queue : state.streams) {
    bool unfinished;
    {
      std::lock_guard hold(queue->lock);
      unfinished = !queue->ended && !queue->closed;
    }
    if (unfinished) close_queue(*queue);
  }
}

bool streams_suspended(const HttpServerState& state) {
  return std::any_of(state.streams.begin(), state.streams.end(), [](const auto& q) { return q->suspended; });
}

}  // namespace httpd

using httpd::StreamQueue;

HttpStreamHold::~HttpStreamHold() {
  StreamQueue& q = *queue;
  bool wake;
  {
    std::lock_guard hold(q.lock);
    if (q.ended || q.closed) return;
    q.abandoned = true;
    wake = std::exchange(q.waiting, false);
  }
  if (wake) httpd::resume(q);
}

bool HttpStreamWriter::write(std::string piece) const {
  if (!hold) return false;
  StreamQueue& q = *hold->queue;
  bool wake;
  {
    std::lock_guard lock(q.lock);
    if (q.closed || q.ended) return false;
    if (piece.empty()) return true;
    if (q.queued <= q.cap && q.queued + piece.size() > q.cap) q.over_since = httpd::Clock::now();
    q.queued += piece.size();
    q.pieces.push_back(std::move(piece));
    wake = std::exchange(q.waiting, false);
  }
  if (wake) httpd::resume(q);
  return true;
}

void HttpStreamWriter::end() const {
  if (!hold) return;
  StreamQueue& q = *hold->queue;
  bool wake;
  {
    std::lock_guard lock(q.lock);
    if (q.ended || q.closed) return;
    q.ended = true;
    wake = std::exchange(q.waiting, false);
  }
  if (wake) httpd::resume(q);
}

uint64_t HttpStreamWriter::waits() const {
  if (!hold) return 0;
  std::lock_guard lock(hold->queue->lock);
  return hold->queue->waits;
}

HttpAnswer streamed_answer(unsigned status, std::vector<HttpHeader> headers,
                           std::function<void(HttpStreamWriter)> start) {
  HttpAnswer answer{status, std::move(headers)};
  answer.stream = std::move(start);
  return answer;
}
