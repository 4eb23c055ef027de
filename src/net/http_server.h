#pragma once
// One HTTP/1.1 server over libmicrohttpd for every face that listens (serve, app).
// The caller's thread runs the event loop and the handler: requests are handed over
// complete (body read and decoded), one at a time, in arrival order, while idle and
// half-sent connections wait in the loop at no cost to anyone else, each within the
// deadlines of HttpServerLimits. A handler whose answer needs a slow call returns a
// deferred answer and finishes it from elsewhere; one whose body comes piece by piece returns a
// streamed answer and writes the pieces from elsewhere.
#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "net/http_client.h"  // HttpHeader, find_header
#include "base/result.h"

/// One complete request as the client sent it.
struct HttpServerRequest {
  std::string method;                // as sent: "GET", "HEAD", "PROPFIND", "FOO"
  std::string target;                // raw request target, path and query undecoded
  std::vector<HttpHeader> headers;   // in received order, names as sent
  std::string body;                  // de-chunked; empty when there was none
  std::string client_address;        // the peer's IP address as text ("127.0.0.1"); empty when unknown
};

/// Answer text that many answers share, such as a cached answer. It lives in an
/// anonymous memory file mapped for reading, which the kernel sends with sendfile
/// instead of copying it out of the process for every answer.
struct MappedBody {
  int fd = -1;                  // -1 when no memory file could be made: the text is in `heap`
  const char* data = nullptr;
  std::size_t size = 0;
  std::string heap;
  // The library's response last built to send this body, reused by answers with the
  // same status and headers, so a repeated answer costs no new response at all.
  mutable std::shared_ptr<void> prepared;

  std::string_view text() const { return {data, size}; }
  MappedBody() = default;
  MappedBody(const MappedBody&) = delete;
  MappedBody& operator=(const MappedBody&) = delete;
  ~MappedBody();
};

/// Copies the text into a new mapped memory file (or, failing that, onto the heap).
std::shared_ptr<const MappedBody> map_body(std::string text);

struct HttpAnswer;
struct HttpStreamHold;  // what the copies of one writer share, in server_stream.h

/// The producer's end of a streamed answer. Copies share one stream, and any thread may call them.
/// When the last copy goes without end(), the answer is cut off: the connection closes without the
/// chunked end (an HTTP/1.0 client, whose answer ends with the connection, gets a reset), so a
/// client never takes an unfinished answer for a complete one.
struct HttpStreamWriter {
  std::shared_ptr<HttpStreamHold> hold;  // null: a writer of nothing, whose write returns false

  /// Queues a piece to send as soon as the connection can take it, and never waits for the client:
  /// a producer is never held by a client that reads slowly or not at all. A queue past
  /// HttpServerLimits::stream_queue_bytes from which the client takes nothing for stream_stall is
  /// cut off instead. Returns false, and queues nothing, once the client has gone, the stream was
  /// cut off, the server is stopping or end() was called, so the producer can stop its work; an
  /// empty piece sends nothing and just asks that.
  bool write(std::string piece) const;
  /// Ends the answer after the pieces already queued. Later calls do nothing.
  void end() const;
  /// How often the server has found nothing to send and set the connection aside until the next
  /// piece: about once per piece however long the producer takes (it tells tests the loop idles).
  uint64_t waits() const;
};

/// Sends the answer of a parked request. Callable from any thread; the first call wins.
/// When the last copy goes without having been called, the client gets a 500.
using HttpRespond = std::function<void(HttpAnswer)>;

/// A request header by name (any letter case; the first of several), for deciding without the handler.
using HttpHeaderLookup = std::function<std::optional<std::string_view>(const char* name)>;

/// Lets the server give an answer again to GET requests for the same raw target without asking
/// the handler: until `until`, and while `*generation` still reads `seen` (the handler's owner
/// bumps it whenever such answers may have changed). Only for answers that depend on the target
/// alone, never on a request's headers; `admits` may still say who may have it at all.
struct HttpReuse {
  std::chrono::steady_clock::time_point until;
  std::shared_ptr<const std::atomic<uint64_t>> generation;
  uint64_t seen = 0;
  std::function<void()> given_again;  // called on the loop each time it is given again
  /// Set: a request it turns down (by its headers) takes the full path to the handler instead.
  std::function<bool(const HttpHeaderLookup&)> admits;
};

/// What the program answers. The server adds Date, Server and the framing headers
/// (Content-Length or chunked) and sends no body for 204 or a HEAD request.
struct HttpAnswer {
  unsigned status = 200;
  std::vector<HttpHeader> headers;            // sent in this order
  std::shared_ptr<const std::string> body;    // shared, never copied; null means empty
  std::shared_ptr<const MappedBody> mapped_body;  // sent instead of `body` when set
  bool stop_after_sending = false;            // end http_serve once this answer is out
  /// Set when the answer must wait on something other than a socket: the server parks
  /// the connection (the loop goes on serving others) and calls this on the loop with
  /// the function that finishes the request, typically after handing work to a pool.
  std::function<void(HttpRespond)> later;
  /// Set when the body comes piece by piece: the server sends the status and headers, then calls
  /// this on the loop with the writer of the body, typically to hand it to a worker. The pieces go
  /// out with chunked transfer encoding (to an HTTP/1.0 client: until the connection closes). A
  /// HEAD request, or a status without a body, gets the head alone and this is never called.
  std::function<void(HttpStreamWriter)> stream;
  std::optional<HttpReuse> reuse;  // set: may be given again as it is (see HttpReuse); not for streams
  /// Set with `later`: the server sets it once it sees the client of the parked request gone (its
  /// side of the connection closed), so the work making the answer can stop early.
  std::shared_ptr<std::atomic<bool>> client_gone;
};

/// An answer that `start` gives later through the respond function it is handed.
HttpAnswer deferred_answer(std::function<void(HttpRespond)> start);

/// An answer whose body `start` writes piece by piece (see HttpAnswer::stream).
HttpAnswer streamed_answer(unsigned status, std::vector<HttpHeader> headers,
                           std::function<void(HttpStreamWriter)> start);

/// An answer whose body is a fresh text.
HttpAnswer make_answer(unsigned status, std::vector<HttpHeader> headers, std::string body);

/// The answer the server itself gives when it refuses a request (413 for an oversized body), given the
/// request's target ("" when it is not known), so that a route can have its refusals in its own form.
using HttpRefusal =
    std::function<HttpAnswer(unsigned status, const std::string& message, const std::string& target)>;

/// Limits that keep one client from starving the others; every limit of the server is here.
struct HttpServerLimits {
  std::size_t max_body = 1024 * 1024;         // larger bodies get 413, never buffered whole
  /// Set: the body cap of a request by its method and raw target, in place of max_body (a route
  /// that takes uploads may allow more than the others).
  std::function<std::size_t(std::string_view method, std::string_view target)> body_cap;
  unsigned max_connections = 512;             // beyond this new connections are refused
  unsigned max_connections_per_address = 64;  // from one client address; 0 for no cap
  unsigned idle_timeout_seconds = 30;         // a connection silent this long is closed
  std::size_t connection_memory = 16 * 1024;  // per connection; a request head must fit in it (else 431)
  // A request's headers must be in this long after its first byte; a connection that sends
  // nothing at all is left to the idle timeout.
  std::chrono::milliseconds head_deadline{10'000};
  // A body gets this long whatever its pace, and one second more for every
  // body_bytes_per_second bytes that arrive: a body trickling in slower is cut off.
  std::chrono::milliseconds body_grace{10'000};
  std::size_t body_bytes_per_second = 1024;
  // A refused upload is still read (and dropped) this long before the connection closes,
  // so the client reads the refusal rather than a reset.
  std::chrono::milliseconds refusal_linger{500};
  std::size_t max_reused_answers = 256;       // answers kept for reuse (HttpReuse), by raw target
  // A streamed answer's pieces waiting to go out may pass this bound, but a client that takes nothing
  // from a queue past it for stream_stall is taken as not reading: its stream is cut off.
  std::size_t stream_queue_bytes = 1024 * 1024;
  std::chrono::milliseconds stream_stall{5'000};
  /// Builds refusals; unset gives {"error": message} as application/json.
  HttpRefusal refusal;
};

struct HttpServerState;  // the socket and the library's daemon, in http_server.cc

/// A listening socket, bound and ready for http_serve. Closing is the destructor's job.
struct HttpServer {
  uint16_t port = 0;  // the port actually bound (meaningful when 0 was asked for)
  std::unique_ptr<HttpServerState> state;

  HttpServer();
  HttpServer(HttpServer&&) noexcept;
  HttpServer& operator=(HttpServer&&) noexcept;
  ~HttpServer();
};

/// Binds and listens on host:port (host an IPv4 address text such as "0.0.0.0";
/// port 0 picks a free port). Fails with "bind {host}:{port}: {system's reason}".
Result<HttpServer> http_listen(const std::string& host, uint16_t port, HttpServerLimits limits = {});

using HttpHandler = std::function<HttpAnswer(const HttpServerRequest&)>;

/// Serves on the calling thread (ignoring SIGPIPE from then on) until an answer marked stop_after_sending has been
/// sent (or its client has gone) and every parked request has been answered, or the listener fails. Streamed
/// answers still being written are cut off when it stops (their writers return false from then on).
/// Returns Ok when it stopped; an error when the server could not start at all.
Result<Ok> http_serve(HttpServer& server, const HttpHandler& handler);

