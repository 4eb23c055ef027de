#pragma once
// What the HTTP server keeps while it runs, shared by the files of the server (http_server.cc and
// the server_*.cc beside it) and by nobody else.
#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include <sys/eventfd.h>
#include <unistd.h>

#include "net/http_server.h"
#include "net/mhd_library.h"

namespace httpd {

// The loaded library. Every server passes http_listen, which loads it, before any other call into it.
inline const MhdLibrary& mhd() { return **mhd_library(); }

using Clock = std::chrono::steady_clock;

enum class Stage {
  head,       // request line and headers still arriving
  body,       // headers in, body (if any) arriving
  answering,  // handed to the handler or refused through the library; no deadline of ours
  refused,    // refusal written straight to the socket, the rest of the upload dropped
};

// The loop's wake-up eventfd, shared with every thread that may ring it, so a ring that comes
// after the server has gone never lands on a closed descriptor (or on one reused since).
struct Doorbell {
  int fd;
  explicit Doorbell(int eventfd) : fd(eventfd) {}
  Doorbell(const Doorbell&) = delete;
  ~Doorbell() { close(fd); }
  void ring() const { eventfd_write(fd, 1); }
};

struct StreamQueue;  // a streamed answer's pieces on their way out, in server_stream.h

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
  std::size_t max_body = 0;       // this request's cap (HttpServerLimits::body_cap or max_body)
  Clock::time_point refused_at;
  bool stop_after_sending = false;
  int corked_socket = -1;
  std::shared_ptr<Parked> parked;  // set while (and after) the request waits for a deferred answer
  std::shared_ptr<std::atomic<bool>> client_gone;  // the parked answer's (HttpAnswer::client_gone), if any
  std::shared_ptr<const HttpAnswer> reused;  // an earlier answer given again, without the handler
  bool head_request = false;                 // HEAD: the answer goes without its body
  bool http_1_0 = false;                     // no chunked encoding: a body ends with the connection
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

}  // namespace httpd

struct HttpServerState {
  int listen_fd = -1;
  HttpServerLimits limits;
  MHD_Daemon* daemon = nullptr;
  const HttpHandler* handler = nullptr;
  std::string server_header;
  bool stop = false;
  std::atomic<unsigned> parked{0};  // requests waiting for a deferred answer
  // Rung after a resume, so the loop runs the library again.
  std::shared_ptr<const httpd::Doorbell> doorbell;
  int loop_fd = -1;                 // epoll over the library's own epoll set and the doorbell
  std::thread::id loop_thread;      // the thread in http_serve
  // Streamed answers whose response the library still holds.
  std::unordered_set<std::shared_ptr<httpd::StreamQueue>> streams;
  std::unordered_map<MHD_Connection*, httpd::ConnectionWatch> connections;
  httpd::Clock::time_point last_sweep;
  // Answers the handler said may be given again (HttpReuse), by raw target.
  std::unordered_map<std::string, std::shared_ptr<const HttpAnswer>> reusable;

  ~HttpServerState() {
    if (daemon != nullptr) httpd::mhd().stop_daemon(daemon);
    if (listen_fd >= 0) close(listen_fd);
    if (loop_fd >= 0) close(loop_fd);
  }
};
