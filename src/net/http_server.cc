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
#include <cstring>
#include <ctime>
#include <mutex>
#include <strings.h>
#include <unordered_map>


#include <nlohmann/json.hpp>

#include "net/mhd_library.h"
#include "net/request_head.h"
#include "net/tcp_counters.h"

namespace {

// The loaded library. Every server passes http_listen, which loads it, before any other call into it.
const MhdLibrary& mhd() { return **mhd_library(); }

using Clock = std::chrono::steady_clock;

// Deadlines are checked this often, so a connection is cut off at most this late.
constexpr std::chrono::milliseconds SWEEP_EVERY{250};

enum class Stage {
  head,       // request line and headers still arriving
  body,       // headers in, body (if any) arriving
  answering,  // handed to the handler or refused through the library; no deadline of ours
  refused,    // refusal written straight to the socket, the rest of the upload dropped
};

// The answer of a parked request, handed from the thread that made it to the loop.
struct Parked {
  std::mutex lock;
  std::optional<HttpAnswer> answer;
};

// Lives from the request line to the end of the request (freed in on_completed).
struct RequestContext {
  MHD_Connection* connection = nullptr;
  std::string target;
  std::vector<HttpHeader> headers;
  std::string body;
  Stage stage = Stage::head;
  Clock::time_point body_started;
  std::size_t body_received = 0;  // kept or dropped
  Clock::time_point refused_at;
  bool stop_after_sending = false;
  int corked_socket = -1;
  std::shared_ptr<Parked> parked;  // set while (and after) the request waits for a deferred answer
  std::shared_ptr<const HttpAnswer> reused;  // an earlier answer given again, without the handler
};

// One open connection, watched for the deadlines the library does not keep.
struct ConnectionWatch {
  int fd = -1;
  RequestContext* request = nullptr;              // the request under way, if any
  // The kernel's byte count where the next request starts: nullopt once a request ends, until
  // the next sweep reads it (rather than a system call for every request).
  std::optional<uint64_t> received_before = 0;
  std::optional<Clock::time_point> head_started;  // first byte of the next or current request
  bool closing = false;                           // shut down by us; the library has yet to notice
};

}  // namespace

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
  std::unordered_map<MHD_Connection*, ConnectionWatch> connections;
  Clock::time_point last_sweep;
  // Answers the handler said may be given again (HttpReuse), by raw target.
  std::unordered_map<std::string, std::shared_ptr<const HttpAnswer>> reusable;

  ~HttpServerState() {
    if (daemon != nullptr) mhd().stop_daemon(daemon);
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
    mhd().resume_connection(connection);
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

template <class Body>
void free_shared(void* cls) {
  delete static_cast<std::shared_ptr<const Body>*>(cls);
}

// The library leaves the body out of HEAD answers itself, still announcing its length.
bool status_has_body(unsigned status) { return !(status < 200 || status == 204 || status == 304); }

template <class Body>
MHD_Response* shared_buffer_response(std::shared_ptr<const Body> body, std::string_view text) {
  auto* keep = new std::shared_ptr<const Body>(std::move(body));
  MHD_Response* response = mhd().create_response_from_buffer_with_free_callback_cls(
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
  ~PreparedResponse() { mhd().destroy_response(response); }
};

bool same_headers(const std::vector<HttpHeader>& a, const std::vector<HttpHeader>& b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i)
    if (a[i].name != b[i].name || a[i].value != b[i].value) return false;
  return true;
}

void add_headers(MHD_Response* response, const HttpServerState& state, const std::vector<HttpHeader>& headers) {
  for (const auto& h : headers) mhd().add_response_header(response, h.name.c_str(), h.value.c_str());
  mhd().add_response_header(response, MHD_HTTP_HEADER_SERVER, state.server_header.c_str());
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
  MHD_Response* response = mhd().create_response_from_fd_at_offset64(body.size, fd, 0);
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
BuiltResponse body_response(const HttpServerState& state, const HttpAnswer& answer) {
  MHD_Response* response;
  std::string_view text = answer.mapped_body ? answer.mapped_body->text()
                          : answer.body      ? std::string_view(*answer.body)
                                             : std::string_view();
  if (text.empty() || !status_has_body(answer.status)) {
    response = mhd().create_response_from_buffer(0, nullptr, MHD_RESPMEM_PERSISTENT);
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
                       const HttpAnswer& answer) {
  BuiltResponse built = body_response(state, answer);
  if (built.response == nullptr) return MHD_NO;
  if (built.sendfile) {
    // The library writes the head and the file separately; corked until the request is
    // complete, they leave as one stream and the client reads the answer in fewer pieces.
    if (const MHD_ConnectionInfo* info = mhd().get_connection_info(connection, MHD_CONNECTION_INFO_CONNECTION_FD)) {
      int on = 1;
      if (setsockopt(info->connect_fd, IPPROTO_TCP, TCP_CORK, &on, sizeof on) == 0) ctx.corked_socket = info->connect_fd;
    }
  }
  ctx.stop_after_sending = answer.stop_after_sending;
  ctx.stage = Stage::answering;
  MHD_Result queued = mhd().queue_response(connection, answer.status, built.response);
  if (built.owned) mhd().destroy_response(built.response);
  return queued;
}

MHD_Result collect_header(void* cls, MHD_ValueKind, const char* key, const char* value) {
  static_cast<std::vector<HttpHeader>*>(cls)->push_back({key, value != nullptr ? value : ""});
  return MHD_YES;
}

std::string http_date() {
  std::time_t now = std::time(nullptr);
  std::tm utc{};
  gmtime_r(&now, &utc);
  char text[64];
  std::strftime(text, sizeof text, "%a, %d %b %Y %H:%M:%S GMT", &utc);
  return text;
}

MHD_Result deliver(HttpServerState& state, MHD_Connection* connection, RequestContext& ctx, HttpAnswer answer);

// Suspends the connection and lets the answer's `later` finish it from wherever it likes.
MHD_Result park(HttpServerState& state, MHD_Connection* connection, RequestContext& ctx,
                std::function<void(HttpRespond)> later) {
  ctx.parked = std::make_shared<Parked>();
  // Waiting on our own work, not on the client: no deadline of ours applies.
  ctx.stage = Stage::answering;
  mhd().suspend_connection(connection);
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

// The whole answer as the library would frame it, ending the connection.
std::string closing_answer_bytes(const HttpAnswer& answer, const std::string& server) {
  std::string_view body = answer.mapped_body ? answer.mapped_body->text()
                          : answer.body      ? std::string_view(*answer.body)
                                             : std::string_view();
  if (!status_has_body(answer.status)) body = {};
  const char* reason = mhd().get_reason_phrase_for(answer.status);
  std::string out = "HTTP/1.1 " + std::to_string(answer.status) + " " + reason + "\r\nDate: " + http_date() +
                    "\r\nConnection: close\r\n";
  for (const auto& h : answer.headers) out += h.name + ": " + h.value + "\r\n";
  out += "Server: " + server + "\r\nContent-Length: " + std::to_string(body.size()) + "\r\n\r\n";
  out += body;
  return out;
}

// Writes the refusal straight to the socket and ends our half of the stream. For where the
// library takes no answer from us: in the middle of a body, and heads it would refuse itself.
void refuse_on_socket(HttpServerState& state, RequestContext& ctx, unsigned status, const std::string& message) {
  ctx.stage = Stage::refused;
  ctx.refused_at = Clock::now();
  std::string().swap(ctx.body);
  const MHD_ConnectionInfo* info = mhd().get_connection_info(ctx.connection, MHD_CONNECTION_INFO_CONNECTION_FD);
  if (info == nullptr) return;
  std::string bytes = closing_answer_bytes(state.limits.refusal(status, message), state.server_header);
  // A refusal fits any socket buffer; a client that has stopped reading just misses it.
  (void)send(info->connect_fd, bytes.data(), bytes.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
  shutdown(info->connect_fd, SHUT_WR);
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

bool still_reusable(const HttpReuse& reuse, Clock::time_point now) {
  return now < reuse.until && reuse.generation && reuse.generation->load(std::memory_order_acquire) == reuse.seen;
}

// The answer given earlier to a GET for the same target, if it may be given again. A request
// with a body or framing of its own takes the full path, where its head is checked.
std::shared_ptr<const HttpAnswer> reusable_answer(HttpServerState& state, MHD_Connection* connection,
                                                  const char* method, const std::string& target) {
  if (state.reusable.empty() || std::strcmp(method, "GET") != 0) return nullptr;
  auto it = state.reusable.find(target);
  if (it == state.reusable.end()) return nullptr;
  if (!still_reusable(*it->second->reuse, Clock::now())) {
    state.reusable.erase(it);
    return nullptr;
  }
  auto has = [&](const char* name) {
    return mhd().lookup_connection_value(connection, MHD_HEADER_KIND, name) != nullptr;
  };
  if (has("Content-Length") || has("Transfer-Encoding") || has("Expect") || !has("Host")) return nullptr;
  const HttpReuse& reuse = *it->second->reuse;
  if (reuse.admits && !reuse.admits([&](const char* name) -> std::optional<std::string_view> {
        const char* value = mhd().lookup_connection_value(connection, MHD_HEADER_KIND, name);
        return value ? std::optional<std::string_view>(value) : std::nullopt;
      }))
    return nullptr;
  return it->second;
}

// Keeps an answer for reuse; when the table is full, expired ones make room or it is not kept.
void remember(HttpServerState& state, const std::string& target, const HttpAnswer& answer) {
  if (state.reusable.size() >= state.limits.max_reused_answers) {
    Clock::time_point now = Clock::now();
    std::erase_if(state.reusable, [now](const auto& kept) { return !still_reusable(*kept.second->reuse, now); });
    if (state.reusable.size() >= state.limits.max_reused_answers) return;
  }
  state.reusable.insert_or_assign(target, std::make_shared<const HttpAnswer>(answer));
}

MHD_Result serve_call(HttpServerState& state, MHD_Connection* connection, const char* method, const char* version,
                      const char* upload_data, size_t* upload_data_size, RequestContext& ctx) {
  if (ctx.parked) return resume_call(state, connection, ctx);
  if (ctx.stage == Stage::head) {
    ctx.stage = Stage::body;
    ctx.body_started = Clock::now();
    // Given on the final call, as any other answer (queued earlier, the library drops the connection).
    if ((ctx.reused = reusable_answer(state, connection, method, ctx.target))) return MHD_YES;
    mhd().get_connection_values(connection, MHD_HEADER_KIND, collect_header, &ctx.headers);
    // Refused before any 100 Continue goes out, so the client never sends the body.
    if (auto refusal = request_head_refusal(version, ctx.headers, state.limits.max_body))
      return send_answer(state, connection, ctx, state.limits.refusal(refusal->status, refusal->message));
    return MHD_YES;
  }
  if (*upload_data_size != 0) {
    ctx.body_received += *upload_data_size;
    // Only a chunked body has no declared length to refuse up front; past the cap it is
    // refused at once and whatever follows is dropped.
    if (ctx.stage == Stage::body && ctx.body.size() + *upload_data_size > state.limits.max_body)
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
  HttpAnswer answer;
  try {
    answer = (*state.handler)(request);
  } catch (const std::exception&) {
    answer = state.limits.refusal(500, "internal error");
  }
  if (answer.reuse && !answer.later && !answer.stop_after_sending && request.method == "GET")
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

void cut_off_late_connections(HttpServerState& state) {
  Clock::time_point now = Clock::now();
  if (now - state.last_sweep < SWEEP_EVERY) return;
  state.last_sweep = now;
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
  // Parked requests are finished before stopping: their jobs still hold the connection.
  while (!state.stop || state.parked > 0) {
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
      if (ready[i].data.fd == state.wake_fd) {
        eventfd_t ignored;
        eventfd_read(state.wake_fd, &ignored);
      }
    if (mhd().run(state.daemon) != MHD_YES) break;
    cut_off_late_connections(state);
  }
  mhd().stop_daemon(state.daemon);
  state.daemon = nullptr;
  state.handler = nullptr;
  return Ok{};
}

