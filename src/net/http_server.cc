#include "net/http_server.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/epoll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <thread>

#include <nlohmann/json.hpp>

#include "net/request_head.h"
#include "net/server_deadlines.h"
#include "net/server_parking.h"
#include "net/server_refusal.h"
#include "net/server_response.h"
#include "net/server_reuse.h"
#include "net/server_state.h"
#include "net/server_stream.h"

using namespace httpd;

HttpServer::HttpServer() = default;
HttpServer::HttpServer(HttpServer&&) noexcept = default;
HttpServer& HttpServer::operator=(HttpServer&&) noexcept = default;
HttpServer::~HttpServer() = default;

HttpAnswer make_answer(unsigned status, std::vector<HttpHeader> headers, std::string body) {
  return HttpAnswer{status, std::move(headers), std::make_shared<const std::string>(std::move(body))};
}

HttpAnswer deferred_answer(std::function<void(HttpRespond)> start) {
  HttpAnswer answer;
  answer.later = std::move(start);
  return answer;
}

namespace {

HttpAnswer default_refusal(unsigned status, const std::string& message, const std::string&) {
  return make_answer(status, {{"Content-Type", "application/json"}},
                     nlohmann::json{{"error", message}}.dump());
}

void on_connection(void* cls, MHD_Connection* connection, void**, MHD_ConnectionNotificationCode code) {
  auto& state = *static_cast<HttpServerState*>(cls);
  if (code == MHD_CONNECTION_NOTIFY_CLOSED) {
    state.connections.erase(connection);
    return;
  }
  const MHD_ConnectionInfo* info = mhd().get_connection_info(connection, MHD_CONNECTION_INFO_CONNECTION_FD);
  try {
    state.connections[connection].fd = info != nullptr ? info->connect_fd : -1;
  } catch (...) {
    // Unwatched, the connection still has the library's idle timeout.
  }
}

ConnectionWatch* watch_of(HttpServerState& state, MHD_Connection* connection) {
  auto it = state.connections.find(connection);
  return it == state.connections.end() ? nullptr : &it->second;
}

void* on_request_line(void* cls, const char* uri, MHD_Connection* connection) {
  auto& state = *static_cast<HttpServerState*>(cls);
  auto* ctx = new RequestContext;
  ctx->connection = connection;
  ctx->target = uri;
  if (ConnectionWatch* watch = watch_of(state, connection)) {
    watch->request = ctx;
    if (!watch->head_started) watch->head_started = Clock::now();
  }
  return ctx;
}

void on_completed(void* cls, MHD_Connection* connection, void** con_cls, MHD_RequestTerminationCode) {
  auto& state = *static_cast<HttpServerState*>(cls);
  auto* ctx = static_cast<RequestContext*>(*con_cls);
  if (ctx == nullptr) return;
  if (ctx->stop_after_sending) state.stop = true;
  if (ctx->corked_socket >= 0) {
    int off = 0;
    setsockopt(ctx->corked_socket, IPPROTO_TCP, TCP_CORK, &off, sizeof off);
  }
  if (ConnectionWatch* watch = watch_of(state, connection)) {
    if (watch->request == ctx) watch->request = nullptr;
    // The next request's clock starts with the first byte after this one.
    watch->head_started.reset();
    watch->received_before.reset();
  }
  delete ctx;
  *con_cls = nullptr;
}

MHD_Result collect_header(void* cls, MHD_ValueKind, const char* key, const char* value) {
  static_cast<std::vector<HttpHeader>*>(cls)->push_back({key, value != nullptr ? value : ""});
  return MHD_YES;
}

// libmicrohttpd refuses a Content-Length it cannot read itself, before calling us, and sends
// that refusal with its head twice. It logs the failure first, so every log line is our cue to
// refuse such heads ourselves; whatever is caught here would be refused anyway.
void on_library_log(void* cls, const char*, va_list) {
  auto& state = *static_cast<HttpServerState*>(cls);
  try {
    for (auto& [connection, watch] : state.connections) {
      RequestContext* ctx = watch.request;
      if (ctx == nullptr || ctx->stage != Stage::head) continue;
      std::vector<HttpHeader> headers;
      mhd().get_connection_values(connection, MHD_HEADER_KIND, collect_header, &headers);
      if (auto refusal = content_length_refusal(headers, state.limits.max_body))
        refuse_on_socket(state, *ctx, refusal->status, refusal->message);
    }
  } catch (...) {
    // The library's own refusal goes out instead.
  }
}

// The peer's address as text, for limits a handler keeps per client.
std::string client_address(MHD_Connection* connection) {
  const MHD_ConnectionInfo* info = mhd().get_connection_info(connection, MHD_CONNECTION_INFO_CLIENT_ADDRESS);
  if (info == nullptr || info->client_addr == nullptr || info->client_addr->sa_family != AF_INET) return "";
  char text[INET_ADDRSTRLEN] = "";
  const auto* addr = reinterpret_cast<const sockaddr_in*>(info->client_addr);
  if (inet_ntop(AF_INET, &addr->sin_addr, text, sizeof text) == nullptr) return "";
  return text;
}

MHD_Result serve_call(HttpServerState& state, MHD_Connection* connection, const char* method, const char* version,
                      const char* upload_data, size_t* upload_data_size, RequestContext& ctx) {
  if (ctx.parked) return resume_call(state, connection, ctx);
  if (ctx.stage == Stage::head) {
    ctx.stage = Stage::body;
    ctx.body_started = Clock::now();
    ctx.head_request = std::strcmp(method, MHD_HTTP_METHOD_HEAD) == 0;
    ctx.http_1_0 = std::strcmp(version, MHD_HTTP_VERSION_1_0) == 0;
    // Given on the final call, as any other answer (queued earlier, the library drops the connection).
    if ((ctx.reused = reusable_answer(state, connection, method, ctx.target))) return MHD_YES;
    mhd().get_connection_values(connection, MHD_HEADER_KIND, collect_header, &ctx.headers);
    ctx.max_body = state.limits.body_cap ? state.limits.body_cap(method, ctx.target) : state.limits.max_body;
    // Refused before any 100 Continue goes out, so the client never sends the body.
    if (auto refusal = request_head_refusal(version, ctx.headers, ctx.max_body))
      return send_answer(state, connection, ctx, state.limits.refusal(refusal->status, refusal->message, ctx.target));
    return MHD_YES;
  }
  if (*upload_data_size != 0) {
    ctx.body_received += *upload_data_size;
    // Only a chunked body has no declared length to refuse up front; past the cap it is
    // refused at once and whatever follows is dropped.
    if (ctx.stage == Stage::body && ctx.body.size() + *upload_data_size > ctx.max_body)
      refuse_on_socket(state, ctx, 413, "request body too large");
    if (ctx.stage == Stage::body) ctx.body.append(upload_data, *upload_data_size);
    *upload_data_size = 0;
    return MHD_YES;
  }
  // A refused request has had its answer; closing is all that is left.
  if (ctx.stage == Stage::refused) return MHD_NO;
  if (ctx.stage != Stage::body) return MHD_YES;
  if (ctx.reused) {
    if (ctx.reused->reuse->given_again) ctx.reused->reuse->given_again();
    return send_answer(state, connection, ctx, *ctx.reused);
  }

  HttpServerRequest request;
  request.method = method;
  request.target = ctx.target;
  request.headers = std::move(ctx.headers);
  request.body = std::move(ctx.body);
  request.client_address = client_address(connection);
  HttpAnswer answer;
  try {
    answer = (*state.handler)(request);
  } catch (const std::exception&) {
    answer = state.limits.refusal(500, "internal error", ctx.target);
  }
  if (answer.reuse && !answer.later && !answer.stream && !answer.stop_after_sending && request.method == "GET")
    remember(state, ctx.target, answer);
  return deliver(state, connection, ctx, std::move(answer));
}

MHD_Result on_request(void* cls, MHD_Connection* connection, const char*, const char* method, const char* version,
                      const char* upload_data, size_t* upload_data_size, void** con_cls) {
  auto* ctx = static_cast<RequestContext*>(*con_cls);
  if (ctx == nullptr) return MHD_NO;  // the request line callback always runs first
  // Nothing may unwind through the C library: a failure here just drops the connection.
  try {
    return serve_call(*static_cast<HttpServerState*>(cls), connection, method, version, upload_data,
                      upload_data_size, *ctx);
  } catch (...) {
    return MHD_NO;
  }
}

// Our own epoll over the library's epoll set and a wake-up descriptor: waiting in the
// library alone misses resumes made from other threads.
Result<Ok> event_loop(HttpServerState& state) {
  const MHD_DaemonInfo* info = mhd().get_daemon_info(state.daemon, MHD_DAEMON_INFO_EPOLL_FD);
  if (info == nullptr) return std::unexpected("start HTTP server: no epoll set from libmicrohttpd");
  if (!state.doorbell) {
    int fd = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    if (fd >= 0) state.doorbell = std::make_shared<const Doorbell>(fd);
  }
  if (state.loop_fd >= 0) close(state.loop_fd);
  state.loop_fd = epoll_create1(EPOLL_CLOEXEC);
  if (!state.doorbell || state.loop_fd < 0) return std::unexpected(std::string("start HTTP server: ") + std::strerror(errno));
  for (int fd : {info->epoll_fd, state.doorbell->fd}) {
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
  if (auto library = mhd_library(); !library) return std::unexpected("start HTTP server: " + library.error());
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
  server.state->server_header = std::string("libmicrohttpd/") + mhd().get_version();
  return server;
}

Result<Ok> http_serve(HttpServer& server, const HttpHandler& handler) {
  HttpServerState& state = *server.state;
  state.handler = &handler;
  state.stop = false;
  state.loop_thread = std::this_thread::get_id();
  if (state.daemon == nullptr) {
    // A client hanging up mid-answer must not end the process; it also lets the library use sendfile.
    std::signal(SIGPIPE, SIG_IGN);
    state.daemon = mhd().start_daemon(
        MHD_USE_EPOLL | MHD_USE_TURBO | MHD_ALLOW_SUSPEND_RESUME | MHD_USE_ERROR_LOG, 0, nullptr, nullptr,
        on_request, &state,
        // First, or the library prints to standard error until it gets here.
        MHD_OPTION_EXTERNAL_LOGGER, on_library_log, &state,
        MHD_OPTION_LISTEN_SOCKET, static_cast<MHD_socket>(state.listen_fd),
        MHD_OPTION_URI_LOG_CALLBACK, on_request_line, &state,
        MHD_OPTION_NOTIFY_COMPLETED, on_completed, &state,
        MHD_OPTION_NOTIFY_CONNECTION, on_connection, &state,
        MHD_OPTION_CONNECTION_LIMIT, state.limits.max_connections,
        MHD_OPTION_PER_IP_CONNECTION_LIMIT, state.limits.max_connections_per_address,
        MHD_OPTION_CONNECTION_TIMEOUT, state.limits.idle_timeout_seconds,
        MHD_OPTION_CONNECTION_MEMORY_LIMIT, state.limits.connection_memory,
        MHD_OPTION_SIGPIPE_HANDLED_BY_APP, 1,
        MHD_OPTION_END);
    if (state.daemon == nullptr) return std::unexpected("start HTTP server: libmicrohttpd refused to start");
    state.listen_fd = -1;  // the daemon owns it now
    if (auto loop = event_loop(state); !loop) return loop;
  }
  // Parked requests are finished before stopping: their jobs still hold the connection. Streams
  // are cut off instead, and the loop runs until none is set aside, which the library requires.
  while (!state.stop || state.parked > 0 || streams_suspended(state)) {
    if (state.stop) cut_off_streams(state);
    MHD_UNSIGNED_LONG_LONG next = 0;
    int timeout_ms = mhd().get_timeout(state.daemon, &next) == MHD_YES
                         ? static_cast<int>(std::min<MHD_UNSIGNED_LONG_LONG>(next, 60'000))
                         : -1;
    // With connections open, wake up now and then to hold them to their deadlines.
    if (!state.connections.empty() && (timeout_ms < 0 || timeout_ms > SWEEP_EVERY.count()))
      timeout_ms = static_cast<int>(SWEEP_EVERY.count());
    epoll_event ready[2];
    int n = epoll_wait(state.loop_fd, ready, 2, timeout_ms);
    if (n < 0 && errno != EINTR) break;
    for (int i = 0; i < n; ++i)
      if (ready[i].data.fd == state.doorbell->fd) {
        eventfd_t ignored;
        eventfd_read(state.doorbell->fd, &ignored);
      }
    if (mhd().run(state.daemon) != MHD_YES) break;
    cut_off_late_connections(state);
  }
  // Left by a failing loop, a stream set aside would be an error of ours to the library's stop.
  cut_off_streams(state);
  mhd().stop_daemon(state.daemon);
  state.daemon = nullptr;
  state.handler = nullptr;
  return Ok{};
}

