#include "net/http_server.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/epoll.h>
#include <sys/eventfd.h>
#include <sys/mman.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <csignal>
#include <charconv>
#include <cstring>
#include <mutex>
#include <strings.h>

#include <microhttpd.h>

#include <nlohmann/json.hpp>

struct HttpServerState {
  int listen_fd = -1;
  HttpServerLimits limits;
  MHD_Daemon* daemon = nullptr;
  const HttpHandler* handler = nullptr;
  std::string server_header;
  bool stop = false;
  std::atomic<unsigned> parked{0};  // requests waiting for a deferred answer
  int wake_fd = -1;                 // written after a resume, so the loop runs the library again
  int loop_fd = -1;                 // epoll over the library's own epoll set and wake_fd

  ~HttpServerState() {
    if (daemon != nullptr) MHD_stop_daemon(daemon);
    if (listen_fd >= 0) close(listen_fd);
    if (wake_fd >= 0) close(wake_fd);
    if (loop_fd >= 0) close(loop_fd);
  }
};

HttpServer::HttpServer() = default;
HttpServer::HttpServer(HttpServer&&) noexcept = default;
HttpServer& HttpServer::operator=(HttpServer&&) noexcept = default;
HttpServer::~HttpServer() = default;

MappedBody::~MappedBody() {
  if (fd >= 0) {
    munmap(const_cast<char*>(data), size);
    close(fd);
  }
}

std::shared_ptr<const MappedBody> map_body(std::string text) {
  auto body = std::make_shared<MappedBody>();
  if (!text.empty()) {
    int fd = memfd_create("answer", MFD_CLOEXEC);
    bool written = fd >= 0 && write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size());
    // Populated, so the pages count in the process's resident size like any heap text.
    void* map = written ? mmap(nullptr, text.size(), PROT_READ, MAP_SHARED | MAP_POPULATE, fd, 0) : MAP_FAILED;
    if (map != MAP_FAILED) {
      body->fd = fd;
      body->data = static_cast<const char*>(map);
      body->size = text.size();
      return body;
    }
    if (fd >= 0) close(fd);
  }
  body->heap = std::move(text);
  body->data = body->heap.data();
  body->size = body->heap.size();
  return body;
}

HttpAnswer make_answer(unsigned status, std::vector<HttpHeader> headers, std::string body) {
  return HttpAnswer{status, std::move(headers), std::make_shared<const std::string>(std::move(body))};
}

HttpAnswer deferred_answer(std::function<void(HttpRespond)> start) {
  HttpAnswer answer;
  answer.later = std::move(start);
  return answer;
}

namespace {

// The answer of a parked request, handed from the thread that made it to the loop.
struct Parked {
  std::mutex lock;
  std::optional<HttpAnswer> answer;
};

// Lives from the request line to the end of the request (freed in on_completed).
struct RequestContext {
  std::string target;
  std::string body;
  bool headers_seen = false;
  bool too_large = false;
  bool stop_after_sending = false;
  int corked_socket = -1;
  std::shared_ptr<Parked> parked;  // set while (and after) the request waits for a deferred answer
};

// Shared by every copy of one respond function. The connection stays suspended, and so
// its context alive, until this resumes it; a respond function dropped unanswered still
// resumes it with a 500, so no client waits forever on a lost job.
struct Parking {
  HttpServerState* state;
  MHD_Connection* connection;
  std::shared_ptr<Parked> parked;

  Parking(HttpServerState* s, MHD_Connection* c, std::shared_ptr<Parked> p)
      : state(s), connection(c), parked(std::move(p)) {}
  Parking(const Parking&) = delete;

  void answer(HttpAnswer answer) {
    {
      std::lock_guard hold(parked->lock);
      if (parked->answer) return;
      parked->answer = std::move(answer);
    }
    MHD_resume_connection(connection);
    // The library only notices a resume when it next runs; make sure it does.
    eventfd_write(state->wake_fd, 1);
  }
  ~Parking() {
    bool answered;
    {
      std::lock_guard hold(parked->lock);
      answered = parked->answer.has_value();
    }
    if (!answered) {
      try {
        answer(state->limits.refusal(500, "internal error"));
      } catch (...) {
        answer(HttpAnswer{500});
      }
    }
  }
};

HttpAnswer default_refusal(unsigned status, const std::string& message) {
  return make_answer(status, {{"Content-Type", "application/json"}},
                     nlohmann::json{{"error", message}}.dump());
}

void* on_request_line(void*, const char* uri, MHD_Connection*) {
  auto* ctx = new RequestContext;
  ctx->target = uri;
  return ctx;
}

void on_completed(void* cls, MHD_Connection*, void** con_cls, MHD_RequestTerminationCode) {
  auto* ctx = static_cast<RequestContext*>(*con_cls);
  if (ctx == nullptr) return;
  if (ctx->stop_after_sending) static_cast<HttpServerState*>(cls)->stop = true;
  if (ctx->corked_socket >= 0) {
    int off = 0;
    setsockopt(ctx->corked_socket, IPPROTO_TCP, TCP_CORK, &off, sizeof off);
  }
  delete ctx;
  *con_cls = nullptr;
}

template <class Body>
void free_shared(void* cls) {
  delete static_cast<std::shared_ptr<const Body>*>(cls);
}

// The library leaves the body out of HEAD answers itself, still announcing its length.
bool status_has_body(unsigned status) { return !(status < 200 || status == 204 || status == 304); }

template <class Body>
MHD_Response* shared_buffer_response(std::shared_ptr<const Body> body, std::string_view text) {
  auto* keep = new std::shared_ptr<const Body>(std::move(body));
  MHD_Response* response = MHD_create_response_from_buffer_with_free_callback_cls(
      text.size(), const_cast<char*>(text.data()), free_shared<Body>, keep);
  if (response == nullptr) delete keep;
  return response;
}

// A response kept with the mapped body it sends (see MappedBody::prepared).
struct PreparedResponse {
  MHD_Response* response;
  unsigned status;
  std::vector<HttpHeader> headers;
  PreparedResponse(MHD_Response* r, unsigned s, std::vector<HttpHeader> h)
      : response(r), status(s), headers(std::move(h)) {}
  PreparedResponse(const PreparedResponse&) = delete;
  ~PreparedResponse() { MHD_destroy_response(response); }
};

bool same_headers(const std::vector<HttpHeader>& a, const std::vector<HttpHeader>& b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i)
    if (a[i].name != b[i].name || a[i].value != b[i].value) return false;
  return true;
}

void add_headers(MHD_Response* response, const HttpServerState& state, const std::vector<HttpHeader>& headers) {
  for (const auto& h : headers) MHD_add_response_header(response, h.name.c_str(), h.value.c_str());
  MHD_add_response_header(response, MHD_HTTP_HEADER_SERVER, state.server_header.c_str());
}

// Sent by the kernel straight from the memory file, and built once per body, status and
// headers; the prepared record keeps the one reference this program holds.
MHD_Response* mapped_file_response(const HttpServerState& state, const HttpAnswer& answer) {
  const MappedBody& body = *answer.mapped_body;
  auto* prepared = static_cast<PreparedResponse*>(body.prepared.get());
  if (prepared != nullptr && prepared->status == answer.status && same_headers(prepared->headers, answer.headers))
    return prepared->response;
  // The library closes its own descriptor once no answer uses the response.
  int fd = fcntl(body.fd, F_DUPFD_CLOEXEC, 0);
  if (fd < 0) return nullptr;
  MHD_Response* response = MHD_create_response_from_fd_at_offset64(body.size, fd, 0);
  if (response == nullptr) {
    close(fd);
    return nullptr;
  }
  add_headers(response, state, answer.headers);
  body.prepared = std::make_shared<PreparedResponse>(response, answer.status, answer.headers);
  return response;
}

struct BuiltResponse {
  MHD_Response* response = nullptr;  // null when the library refused
  bool owned = true;                 // false: a prepared response that outlives this answer
  bool sendfile = false;             // the body goes out of a memory file
};

// A response carrying the answer's headers plus Server.
BuiltResponse body_response(const HttpServerState& state, HttpAnswer& answer) {
  MHD_Response* response;
  std::string_view text = answer.mapped_body ? answer.mapped_body->text()
                          : answer.body      ? std::string_view(*answer.body)
                                             : std::string_view();
  if (text.empty() || !status_has_body(answer.status)) {
    response = MHD_create_response_from_buffer(0, nullptr, MHD_RESPMEM_PERSISTENT);
  } else if (answer.mapped_body) {
    if (answer.mapped_body->fd >= 0)
      if (MHD_Response* prepared = mapped_file_response(state, answer)) return {prepared, false, true};
    // Without a file response (out of descriptors, say) the mapping goes out as a buffer.
    response = shared_buffer_response(answer.mapped_body, text);
  } else {
    response = shared_buffer_response(answer.body, text);
  }
  if (response != nullptr) add_headers(response, state, answer.headers);
  return {response, true};
}

MHD_Result send_answer(HttpServerState& state, MHD_Connection* connection, RequestContext& ctx,
                       HttpAnswer answer) {
  BuiltResponse built = body_response(state, answer);
  if (built.response == nullptr) return MHD_NO;
  if (built.sendfile) {
    // The library writes the head and the file separately; corked until the request is
    // complete, they leave as one stream and the client reads the answer in fewer pieces.
    if (const MHD_ConnectionInfo* info = MHD_get_connection_info(connection, MHD_CONNECTION_INFO_CONNECTION_FD)) {
      int on = 1;
      if (setsockopt(info->connect_fd, IPPROTO_TCP, TCP_CORK, &on, sizeof on) == 0) ctx.corked_socket = info->connect_fd;
    }
  }
  ctx.stop_after_sending = answer.stop_after_sending;
  MHD_Result queued = MHD_queue_response(connection, answer.status, built.response);
  if (built.owned) MHD_destroy_response(built.response);
  return queued;
}

MHD_Result collect_header(void* cls, MHD_ValueKind, const char* key, const char* value) {
  static_cast<std::vector<HttpHeader>*>(cls)->push_back({key, value != nullptr ? value : ""});
  return MHD_YES;
}

std::optional<uint64_t> declared_length(MHD_Connection* connection) {
  const char* text = MHD_lookup_connection_value(connection, MHD_HEADER_KIND, MHD_HTTP_HEADER_CONTENT_LENGTH);
  if (text == nullptr) return std::nullopt;
  uint64_t n = 0;
  auto [end, ec] = std::from_chars(text, text + std::strlen(text), n);
  if (ec != std::errc{} || *end != '\0') return std::nullopt;
  return n;
}

MHD_Result deliver(HttpServerState& state, MHD_Connection* connection, RequestContext& ctx, HttpAnswer answer);

// Suspends the connection and lets the answer's `later` finish it from wherever it likes.
MHD_Result park(HttpServerState& state, MHD_Connection* connection, RequestContext& ctx,
                std::function<void(HttpRespond)> later) {
  ctx.parked = std::make_shared<Parked>();
  MHD_suspend_connection(connection);
  ++state.parked;
  auto parking = std::make_shared<Parking>(&state, connection, ctx.parked);
  try {
    later([parking](HttpAnswer answer) { parking->answer(std::move(answer)); });
  } catch (...) {
    // Dropping the last respond function answers 500.
  }
  return MHD_YES;
}

MHD_Result deliver(HttpServerState& state, MHD_Connection* connection, RequestContext& ctx, HttpAnswer answer) {
  if (answer.later) return park(state, connection, ctx, std::move(answer.later));
  return send_answer(state, connection, ctx, std::move(answer));
}

// Called again by the library once the connection is resumed: the answer is waiting.
MHD_Result resume_call(HttpServerState& state, MHD_Connection* connection, RequestContext& ctx) {
  std::optional<HttpAnswer> answer;
  {
    std::lock_guard hold(ctx.parked->lock);
    answer = std::move(ctx.parked->answer);
  }
  --state.parked;
  ctx.parked.reset();
  if (!answer) return MHD_NO;
  return deliver(state, connection, ctx, std::move(*answer));
}

MHD_Result serve_call(HttpServerState& state, MHD_Connection* connection, const char* method,
                         const char* upload_data, size_t* upload_data_size, RequestContext* ctx) {
  if (ctx->parked) return resume_call(state, connection, *ctx);
  if (!ctx->headers_seen) {
    ctx->headers_seen = true;
    // Refused before any 100 Continue goes out, so the client never sends the body.
    auto length = declared_length(connection);
    if (length && *length > state.limits.max_body)
      return send_answer(state, connection, *ctx, state.limits.refusal(413, "request body too large"));
    return MHD_YES;
  }
  if (*upload_data_size != 0) {
    // A chunked body has no declared length: past the cap, drop it and drain the rest.
    if (!ctx->too_large && ctx->body.size() + *upload_data_size > state.limits.max_body) {
      ctx->too_large = true;
      std::string().swap(ctx->body);
    }
    if (!ctx->too_large) ctx->body.append(upload_data, *upload_data_size);
    *upload_data_size = 0;
    return MHD_YES;
  }
  if (ctx->too_large)
    return send_answer(state, connection, *ctx, state.limits.refusal(413, "request body too large"));

  HttpServerRequest request;
  request.method = method;
  request.target = ctx->target;
  request.body = std::move(ctx->body);
  MHD_get_connection_values(connection, MHD_HEADER_KIND, collect_header, &request.headers);
  HttpAnswer answer;
  try {
    answer = (*state.handler)(request);
  } catch (const std::exception&) {
    answer = state.limits.refusal(500, "internal error");
  }
  return deliver(state, connection, *ctx, std::move(answer));
}

MHD_Result on_request(void* cls, MHD_Connection* connection, const char*, const char* method, const char*,
                      const char* upload_data, size_t* upload_data_size, void** con_cls) {
  auto* ctx = static_cast<RequestContext*>(*con_cls);
  if (ctx == nullptr) return MHD_NO;  // the request line callback always runs first
  // Nothing may unwind through the C library: a failure here just drops the connection.
  try {
    return serve_call(*static_cast<HttpServerState*>(cls), connection, method, upload_data, upload_data_size, ctx);
  } catch (...) {
    return MHD_NO;
  }
}

// Our own epoll over the library's epoll set and a wake-up descriptor: waiting in the
// library alone misses resumes made from other threads.
Result<Ok> event_loop(HttpServerState& state) {
  const MHD_DaemonInfo* info = MHD_get_daemon_info(state.daemon, MHD_DAEMON_INFO_EPOLL_FD);
  if (info == nullptr) return std::unexpected("start HTTP server: no epoll set from libmicrohttpd");
  if (state.wake_fd < 0) state.wake_fd = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
  if (state.loop_fd >= 0) close(state.loop_fd);
  state.loop_fd = epoll_create1(EPOLL_CLOEXEC);
  if (state.wake_fd < 0 || state.loop_fd < 0) return std::unexpected(std::string("start HTTP server: ") + std::strerror(errno));
  for (int fd : {info->epoll_fd, state.wake_fd}) {
    epoll_event event{};
    event.events = EPOLLIN;
    event.data.fd = fd;
    if (epoll_ctl(state.loop_fd, EPOLL_CTL_ADD, fd, &event) != 0)
      return std::unexpected(std::string("start HTTP server: ") + std::strerror(errno));
  }
  return Ok{};
}

}  // namespace

Result<HttpServer> http_listen(const std::string& host, uint16_t port, HttpServerLimits limits) {
  const std::string where = "bind " + host + ":" + std::to_string(port) + ": ";
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(port);
  if (inet_pton(AF_INET, host.c_str(), &addr.sin_addr) != 1)
    return std::unexpected(where + "not an IPv4 address");

  int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
  if (fd < 0) return std::unexpected(where + std::strerror(errno));
  int one = 1;
  setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
  if (bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || listen(fd, 1024) != 0) {
    int err = errno;
    close(fd);
    return std::unexpected(where + std::strerror(err));
  }
  socklen_t len = sizeof addr;
  getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len);

  HttpServer server;
  server.port = ntohs(addr.sin_port);
  server.state = std::make_unique<HttpServerState>();
  server.state->listen_fd = fd;
  if (!limits.refusal) limits.refusal = default_refusal;
  server.state->limits = std::move(limits);
  server.state->server_header = std::string("libmicrohttpd/") + MHD_get_version();
  return server;
}

Result<Ok> http_serve(HttpServer& server, const HttpHandler& handler) {
  HttpServerState& state = *server.state;
  state.handler = &handler;
  state.stop = false;
  if (state.daemon == nullptr) {
    // A client hanging up mid-answer must not end the process; it also lets the library use sendfile.
    std::signal(SIGPIPE, SIG_IGN);
    state.daemon = MHD_start_daemon(
        MHD_USE_EPOLL | MHD_ALLOW_SUSPEND_RESUME, 0, nullptr, nullptr, on_request, &state,
        MHD_OPTION_LISTEN_SOCKET, static_cast<MHD_socket>(state.listen_fd),
        MHD_OPTION_URI_LOG_CALLBACK, on_request_line, nullptr,
        MHD_OPTION_NOTIFY_COMPLETED, on_completed, &state,
        MHD_OPTION_CONNECTION_LIMIT, state.limits.max_connections,
        MHD_OPTION_CONNECTION_TIMEOUT, state.limits.idle_timeout_seconds,
        MHD_OPTION_CONNECTION_MEMORY_LIMIT, static_cast<size_t>(16 * 1024),
        MHD_OPTION_SIGPIPE_HANDLED_BY_APP, 1,
        MHD_OPTION_END);
    if (state.daemon == nullptr) return std::unexpected("start HTTP server: libmicrohttpd refused to start");
    state.listen_fd = -1;  // the daemon owns it now
    if (auto loop = event_loop(state); !loop) return loop;
  }
  // Parked requests are finished before stopping: their jobs still hold the connection.
  while (!state.stop || state.parked > 0) {
    MHD_UNSIGNED_LONG_LONG next = 0;
    int timeout_ms = MHD_get_timeout(state.daemon, &next) == MHD_YES
                         ? static_cast<int>(std::min<MHD_UNSIGNED_LONG_LONG>(next, 60'000))
                         : -1;
    epoll_event ready[2];
    int n = epoll_wait(state.loop_fd, ready, 2, timeout_ms);
    if (n < 0 && errno != EINTR) break;
    for (int i = 0; i < n; ++i)
      if (ready[i].data.fd == state.wake_fd) {
        eventfd_t ignored;
        eventfd_read(state.wake_fd, &ignored);
      }
    if (MHD_run(state.daemon) != MHD_YES) break;
  }
  MHD_stop_daemon(state.daemon);
  state.daemon = nullptr;
  state.handler = nullptr;
  return Ok{};
}

