/*
 * Tests the HTTP server end to end over loopback sockets. Each TestServer binds a free port and
 * runs http_serve on its own thread. Its handler records every request under a mutex and picks a
 * plain, mapped, reusable, deferred or streamed answer by the raw target. Tests write raw request
 * bytes and check the raw reply's status, headers and body, and whether the handler was reached.
 * Deferred and streamed answers pass their respond functions and writers to the test thread
 * through `held`, `writers` and `held_cv`, so the test plays the worker that finishes them.
 */
#include "net/http_server.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <future>
#include <mutex>
#include <stdexcept>
#include <thread>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

using ::testing::HasSubstr;
using ::testing::Not;
using ::testing::StartsWith;

namespace {

// A client socket connected to the server on loopback, from `source` when given.
int connect_to(uint16_t port, const char* source = nullptr) {
  // Binding a source address before connect makes the server see that address as the peer. The
  // zeroed port in `local` leaves the kernel to pick one.
  int fd = socket(AF_INET, SOCK_STREAM, 0);
  if (source != nullptr) {
    sockaddr_in local{};
    local.sin_family = AF_INET;
    inet_pton(AF_INET, source, &local.sin_addr);
    EXPECT_EQ(bind(fd, reinterpret_cast<sockaddr*>(&local), sizeof local), 0) << source;
  }
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(port);
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  EXPECT_EQ(connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
  // A ten-second receive timeout makes every recv below fail instead of hang when the server never
  // answers or never closes, so a stuck server fails a test rather than stalling it.
  timeval tv{10, 0};
  setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
  return fd;
}

// Stops quietly on an error or a zero-byte send, because several tests expect the server to refuse
// and close mid-upload. MSG_NOSIGNAL keeps a closed peer from raising SIGPIPE in the test process.
void send_all(int fd, std::string_view data) {
  while (!data.empty()) {
    ssize_t n = send(fd, data.data(), data.size(), MSG_NOSIGNAL);
    if (n <= 0) return;
    data.remove_prefix(static_cast<size_t>(n));
  }
}

std::string read_until_closed(int fd) {
  std::string out;
  char buf[4096];
  // Ends on EOF, an error or the receive timeout. That is why nearly every request here carries
  // "Connection: close": a kept-alive connection would make this wait out the full ten seconds.
  for (ssize_t n; (n = recv(fd, buf, sizeof buf, 0)) > 0;) out.append(buf, static_cast<size_t>(n));
  return out;
}

std::string read_some(int fd) {
  char buf[4096];
  // A single recv returns whatever has arrived, up to 4096 bytes, or empty on close, error or
  // timeout. It reads the first answer of a kept-alive connection, where read_until_closed would
  // block.
  ssize_t n = recv(fd, buf, sizeof buf, 0);
  return n > 0 ? std::string(buf, static_cast<size_t>(n)) : std::string();
}

// `silent` means nothing came back within ten seconds after the whole text was sent.
enum class Outcome { answered, closed, silent };

const char* name_of(Outcome o) { return o == Outcome::answered ? "answered" : o == Outcome::closed ? "closed" : "silent"; }

// What the server has done once the socket turns readable: answered, or hung up.
Outcome readable_outcome(int fd) {
  char buf[4096];
  // Any bytes count as an answer; EOF and errors such as a reset both count as the server hanging
  // up.
  return recv(fd, buf, sizeof buf, 0) > 0 ? Outcome::answered : Outcome::closed;
}

/// Sends `text` in pieces of `piece` bytes, `gap` apart, and reports what the server did first.
Outcome trickle(int fd, std::string_view text, size_t piece, std::chrono::milliseconds gap) {
  // Each piece is followed by a wait of up to `gap` for the socket to turn readable, so the first
  // reaction of the server ends the send early. With a zero gap the poll returns at once and the
  // text goes out almost in one go.
  for (size_t at = 0; at < text.size(); at += piece) {
    std::string_view part = text.substr(at, piece);
    // A short or failed send means the server has already closed the connection.
    if (send(fd, part.data(), part.size(), MSG_NOSIGNAL) != static_cast<ssize_t>(part.size())) return Outcome::closed;
    pollfd p{fd, POLLIN, 0};
    if (poll(&p, 1, static_cast<int>(gap.count())) > 0) return readable_outcome(fd);
  }
  // After the last piece the server gets ten more seconds to react before the outcome is `silent`.
  pollfd p{fd, POLLIN, 0};
  return poll(&p, 1, 10000) > 0 ? readable_outcome(fd) : Outcome::silent;
}

/// Sends raw bytes on a fresh connection and returns everything the server wrote back.
std::string round_trip(uint16_t port, std::string_view raw) {
  // Returns once the server closes the connection, or when the receive timeout ends the read.
  int fd = connect_to(port);
  send_all(fd, raw);
  std::string out = read_until_closed(fd);
  close(fd);
  return out;
}

// A server on a free port, run on its own thread; every request it saw is kept.
// "/stop" is answered with stop_after_sending, which ends the serving thread.
struct TestServer {
  // Moved in from http_listen; its `port` is the one bound, and every client connects to it.
  HttpServer server;
  std::thread thread;
  // Guards `seen`, `held`, `gone`, `writers` and `streams_started`. The handler holds it for its
  // whole call, and the deferred and stream starts take it again once the handler has returned.
  std::mutex mu;
  std::vector<HttpServerRequest> seen;
  std::vector<HttpRespond> held;  // respond functions of "/held" requests, in arrival order
  std::vector<std::shared_ptr<std::atomic<bool>>> gone;  // what "/watched" requests were told of their client
  std::vector<HttpStreamWriter> writers;  // writers of "/stream" answers, in the order started
  size_t streams_started = 0;
  std::condition_variable held_cv;
  // Written by the serving thread when http_serve returns; read only after joining `thread`.
  Result<Ok> outcome = Ok{};
  // 200003 bytes: 200000 'm's, then "end", so a test can check both the length and where the body
  // stops.
  std::shared_ptr<const MappedBody> mapped = map_body(std::string(200000, 'm') + "end");
  // Shared by every reusable answer: bumping it makes all of them stale at once.
  std::shared_ptr<std::atomic<uint64_t>> generation = std::make_shared<std::atomic<uint64_t>>(0);

  explicit TestServer(HttpServerLimits limits = {}) {
    auto bound = http_listen("127.0.0.1", 0, std::move(limits));
    EXPECT_TRUE(bound.has_value()) << bound.error();
    server = std::move(*bound);
    // The thread starts only after `server` holds the bound listener. The handler captures `this`,
    // so the destructor must join before the members go.
    thread = std::thread([this] { outcome = http_serve(server, [this](const auto& r) { return handle(r); }); });
  }
  // Joinable only when the test has not stopped and joined the server itself. Otherwise the
  // destructor sends "/stop" and waits for http_serve to return.
  ~TestServer() {
    if (thread.joinable()) {
      round_trip(server.port, "GET /stop HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n");
      thread.join();
    }
  }

  // Every request is recorded before routing, including "/stop" and "/throw", so saw() and
  // handled() count those too.
  HttpAnswer handle(const HttpServerRequest& request) {
    std::lock_guard lock(mu);
    seen.push_back(request);
    if (request.target == "/stop") {
      HttpAnswer answer = make_answer(200, {}, "bye");
      answer.stop_after_sending = true;
      return answer;
    }
    // The server turns this exception into a 500, as TurnsAHandlerExceptionInto500 checks.
    if (request.target == "/throw") throw std::runtime_error("handler failed");
    if (request.target.starts_with("/mapped")) {
      // All these answers share one mapped body but differ in X-Target and in status (201 for
      // "/mapped/created"), so a response prepared for one answer must not be sent for another.
      HttpAnswer answer{request.target == "/mapped/created" ? 201u : 200u, {{"X-Target", request.target}}};
      answer.mapped_body = mapped;
      return answer;
    }
    // A 204 with a body that must never reach the client.
    if (request.target == "/empty") return make_answer(204, {{"X-Kind", "none"}}, "ignored");
    if (request.target.starts_with("/reuse")) {
      // "/reuse-lapsed..." answers are out of date as soon as they are made.
      auto lifetime = request.target.starts_with("/reuse-lapsed") ? std::chrono::seconds(0) : std::chrono::seconds(60);
      // The count includes this request, because it was pushed onto `seen` above. A reused answer
      // keeps the count from when it was made: a second fetch that still reads "made 1" shows the
      // handler was not asked.
      HttpAnswer answer = make_answer(200, {{"X-Kind", "reusable"}}, "made " + std::to_string(handled(request.target)));
      // `seen` is the generation's value now; any later fetch_add makes the stored answer stale.
      answer.reuse = HttpReuse{std::chrono::steady_clock::now() + lifetime, generation, generation->load()};
      // "/reuse-keyed..." answers are given again only to requests with the header "X-Key: yes".
      if (request.target.starts_with("/reuse-keyed"))
        answer.reuse->admits = [](const HttpHeaderLookup& header) { return header("x-key") == "yes"; };
      return answer;
    }
    if (request.target == "/held")
      return deferred_answer([this](HttpRespond respond) {
        // The lock taken here does not deadlock on the non-recursive std::mutex because the start
        // runs on the loop after handle() has returned.
        std::lock_guard hold(mu);  // runs after handle() has returned and let go of mu
        held.push_back(std::move(respond));
        // Wakes take_held, which waits on the number of parked respond functions.
        held_cv.notify_all();
      });
    if (request.target == "/watched") {
      // The flag the server sets when it sees this client gone; it is also stored in `gone` so the
      // test can watch it.
      auto client_gone = std::make_shared<std::atomic<bool>>(false);
      HttpAnswer answer = deferred_answer([this, client_gone](HttpRespond respond) {
        std::lock_guard hold(mu);
        held.push_back(std::move(respond));
        gone.push_back(client_gone);
        held_cv.notify_all();
      });
      answer.client_gone = client_gone;
      return answer;
    }
    // The respond function is dropped without a call, so the client gets a 500.
    if (request.target == "/dropped") return deferred_answer([](HttpRespond) {});
    if (request.target == "/stream-throws")
      return streamed_answer(200, {}, [](HttpStreamWriter) { throw std::runtime_error("producer failed"); });
    if (request.target == "/stream-on-loop")
      return streamed_answer(200, {}, [](HttpStreamWriter writer) {
        // Far over the queue's bound, and still no wait on the loop.
        for (int i = 0; i < 4; ++i) writer.write(std::string(512 * 1024, 'a' + i));
        writer.end();
      });
    // "/stream/204" gets status 204 and every other "/stream..." target gets 200, all through
    // stream_answer.
    if (request.target.starts_with("/stream")) return stream_answer(request.target == "/stream/204" ? 204 : 200);
    // The fallback echoes the request body after "echo:", so a request without a body gets the
    // five-byte body "echo:".
    return make_answer(200, {{"Content-Type", "text/plain"}, {"X-First", "1"}, {"X-Second", "2"}},
                       "echo:" + request.body);
  }
  /// A streamed answer whose writer the test takes (take_writer) to write the body itself.
  HttpAnswer stream_answer(unsigned status = 200) {
    // Also handed to a parked respond function by a test, to show that a deferred answer may turn
    // out to be a streamed one.
    return streamed_answer(status, {{"Content-Type", "application/x-ndjson"}, {"X-Kind", "stream"}},
                           [this](HttpStreamWriter writer) {
                             std::lock_guard hold(mu);  // runs after handle() has let go of mu
                             // Counted only when the server actually calls the start, so a
                             // head-only answer leaves it at zero.
                             ++streams_started;
                             writers.push_back(std::move(writer));
                             held_cv.notify_all();
                           });
  }
  /// Waits until a stream has started and takes its writer; a writer of nothing (and a failure) when
  /// none starts within ten seconds.
  HttpStreamWriter take_writer() {
    std::unique_lock lock(mu);
    // On timeout the result is a default writer with a null hold, whose writes return false, so
    // the test fails instead of blocking.
    if (!held_cv.wait_for(lock, std::chrono::seconds(10), [&] { return !writers.empty(); })) {
      ADD_FAILURE() << "no stream started";
      return {};
    }
    // First in, first out, so writers come back in the order their streams started.
    HttpStreamWriter writer = writers.front();
    writers.erase(writers.begin());
    return writer;
  }
  /// Waits until `n` "/held" requests are parked and takes their respond functions.
  std::vector<HttpRespond> take_held(size_t n) {
    std::unique_lock lock(mu);
    // Waits with no timeout: a request that never parks hangs the test here. It takes every parked
    // function, even when more than `n` are parked.
    held_cv.wait(lock, [&] { return held.size() >= n; });
    return std::exchange(held, {});
  }
  /// How many requests for `target` reached the handler; the caller holds `mu`.
  size_t handled(const std::string& target) {
    // Compares whole raw targets, query included, so "/reuse?a" and "/reuse?b" are counted apart.
    return std::count_if(seen.begin(), seen.end(), [&](const auto& r) { return r.target == target; });
  }
  size_t handled_of(const std::string& target) {
    std::lock_guard lock(mu);
    return handled(target);
  }
  bool saw(const std::string& target) {
    std::lock_guard lock(mu);
    for (const auto& r : seen)
      if (r.target == target) return true;
    return false;
  }
  HttpServerRequest last() {
    std::lock_guard lock(mu);
    // An empty request when nothing has arrived yet, so a failed round trip shows up as a mismatch
    // instead of a crash.
    return seen.empty() ? HttpServerRequest{} : seen.back();
  }
};

TEST(HttpServer, HandsOverRequestsAsSent) {
  TestServer s;
  struct Case {
    const char* name;
    std::string raw;
    const char* method;
    const char* target;
    const char* body;
  };
  // The binary case expects only "\xff" because strlen stops at the NUL. The full three bytes are
  // checked after the loop, on the last request, which is the binary one.
  const Case cases[] = {
      {"any method name", "FOO /x HTTP/1.1\r\nHost: a\r\nConnection: close\r\n\r\n", "FOO", "/x", ""},
      {"raw target keeps its query undecoded", "GET /search/?keyword=op+amp%20x&a HTTP/1.1\r\nHost: a\r\nConnection: close\r\n\r\n",
       "GET", "/search/?keyword=op+amp%20x&a", ""},
      {"content-length body", "POST / HTTP/1.1\r\nHost: a\r\nContent-Length: 5\r\nConnection: close\r\n\r\nhello", "POST", "/",
       "hello"},
      {"chunked body is decoded",
       "POST /c HTTP/1.1\r\nHost: a\r\nTransfer-Encoding: chunked\r\nConnection: close\r\n\r\n3\r\nabc\r\n4\r\ndefg\r\n0\r\n\r\n",
       "POST", "/c", "abcdefg"},
      {"binary body bytes pass through", std::string("PUT /b HTTP/1.1\r\nHost: a\r\nContent-Length: 3\r\nConnection: close\r\n\r\n") +
           std::string("\xff\0\xfe", 3),
       "PUT", "/b", "\xff"},
  };
  for (const auto& c : cases) {
    std::string reply = round_trip(s.server.port, c.raw);
    EXPECT_THAT(reply, StartsWith("HTTP/1.1 200")) << c.name;
    auto r = s.last();
    EXPECT_EQ(r.method, c.method) << c.name;
    EXPECT_EQ(r.target, c.target) << c.name;
    // Only the prefix as long as the expected C string is compared; an embedded NUL would cut the
    // comparison short.
    EXPECT_EQ(r.body.substr(0, std::strlen(c.body)), c.body) << c.name;
  }
  EXPECT_EQ(s.last().body, std::string("\xff\0\xfe", 3));
}

TEST(HttpServer, NamesTheClientsAddress) {
  TestServer s;
  // Both sources are loopback addresses, so one machine can play two clients.
  for (const char* source : {"127.0.0.1", "127.0.0.2"}) {
    int fd = connect_to(s.server.port, source);
    send_all(fd, "GET /x HTTP/1.1\r\nHost: a\r\nConnection: close\r\n\r\n");
    EXPECT_THAT(read_until_closed(fd), StartsWith("HTTP/1.1 200")) << source;
    close(fd);
    EXPECT_EQ(s.last().client_address, source);
  }
}

TEST(HttpServer, KeepsHeaderOrderAndFindsThemCaseInsensitively) {
  TestServer s;
  // "x-a" and "X-A" are two headers with the same name in different case. Their names stay as
  // sent, and lookup finds the first one, "1".
  round_trip(s.server.port, "GET / HTTP/1.1\r\nX-B: 2\r\nHost: h\r\nx-a: 1\r\nX-A: again\r\nConnection: close\r\n\r\n");
  auto r = s.last();
  std::vector<std::string> names;
  for (const auto& h : r.headers) names.push_back(h.name);
  EXPECT_THAT(names, ::testing::ElementsAre("X-B", "Host", "x-a", "X-A", "Connection"));
  EXPECT_EQ(find_header(r.headers, "X-A"), "1");
  EXPECT_EQ(find_header(r.headers, "host"), "h");
  EXPECT_EQ(find_header(r.headers, "Accept"), std::nullopt);
}

TEST(HttpServer, AnswersWithProgramHeadersInOrderPlusDateAndServer) {
  TestServer s;
  std::string reply = round_trip(s.server.port, "GET /x HTTP/1.1\r\nHost: a\r\nConnection: close\r\n\r\n");
  // The handler's headers arrive together and in the order given, with nothing inserted between
  // them.
  EXPECT_THAT(reply, HasSubstr("Content-Type: text/plain\r\nX-First: 1\r\nX-Second: 2\r\n"));
  EXPECT_THAT(reply, HasSubstr("\r\nServer: libmicrohttpd/"));
  EXPECT_THAT(reply, HasSubstr("\r\nDate: "));
  // The five bytes are "echo:": a GET with no body echoes an empty one.
  EXPECT_THAT(reply, HasSubstr("\r\nContent-Length: 5\r\n"));
  EXPECT_THAT(reply, ::testing::EndsWith("\r\n\r\necho:"));
}

TEST(HttpServer, SendsNoBodyForHeadOr204) {
  TestServer s;
  struct Case { const char* name; const char* raw; const char* status; };
  // The HEAD reaches the echo fallback, whose "echo:" must not be sent. The 204 carries the
  // "ignored" body that must not be sent either. In both, the reply ends at the blank line after
  // the head.
  for (auto [name, raw, status] : {
           Case{"HEAD", "HEAD /x HTTP/1.1\r\nHost: a\r\nConnection: close\r\n\r\n", "HTTP/1.1 200"},
           Case{"204", "GET /empty HTTP/1.1\r\nHost: a\r\nConnection: close\r\n\r\n", "HTTP/1.1 204"},
       }) {
    std::string reply = round_trip(s.server.port, raw);
    EXPECT_THAT(reply, StartsWith(status)) << name;
    EXPECT_THAT(reply, ::testing::EndsWith("\r\n\r\n")) << name;
    EXPECT_THAT(reply, Not(HasSubstr("echo"))) << name;
    EXPECT_THAT(reply, Not(HasSubstr("ignored"))) << name;
  }
}

TEST(HttpServer, SendsMappedBodiesWithEachAnswersOwnHeaders) {
  TestServer s;
  // The point of the test is the memory-file path; with the heap fallback it would prove nothing,
  // so it stops here.
  ASSERT_GE(s.mapped->fd, 0) << "memory files are available here";
  struct Case { const char* raw; const char* status; const char* header; bool body; };
  // The same target twice lets the second answer reuse what the first prepared. The other target
  // and the 201 must still get their own status and X-Target.
  const Case cases[] = {
      {"GET /mapped/a HTTP/1.1\r\nHost: a\r\nConnection: close\r\n\r\n", "HTTP/1.1 200", "X-Target: /mapped/a\r\n", true},
      {"GET /mapped/a HTTP/1.1\r\nHost: a\r\nConnection: close\r\n\r\n", "HTTP/1.1 200", "X-Target: /mapped/a\r\n", true},
      {"GET /mapped/b HTTP/1.1\r\nHost: a\r\nConnection: close\r\n\r\n", "HTTP/1.1 200", "X-Target: /mapped/b\r\n", true},
      {"GET /mapped/created HTTP/1.1\r\nHost: a\r\nConnection: close\r\n\r\n", "HTTP/1.1 201", "X-Target: /mapped/created\r\n", true},
      {"HEAD /mapped/a HTTP/1.1\r\nHost: a\r\nConnection: close\r\n\r\n", "HTTP/1.1 200", "X-Target: /mapped/a\r\n", false},
  };
  for (const auto& c : cases) {
    std::string reply = round_trip(s.server.port, c.raw);
    EXPECT_THAT(reply, StartsWith(c.status)) << c.raw;
    EXPECT_THAT(reply, HasSubstr(c.header)) << c.raw;
    // Content-Length is the full 200003 even for HEAD, which sends no body.
    EXPECT_THAT(reply, HasSubstr("\r\nContent-Length: 200003\r\n")) << c.raw;
    auto head_end = reply.find("\r\n\r\n");
    ASSERT_NE(head_end, std::string::npos);
    EXPECT_EQ(reply.substr(head_end + 4), c.body ? s.mapped->text() : "") << c.raw;
  }
  // Keep-alive answers from the one body, read back to back.
  int fd = connect_to(s.server.port);
  // Two pipelined requests: the first keeps the connection alive, and the second asks for it to
  // close.
  send_all(fd, "GET /mapped/a HTTP/1.1\r\nHost: a\r\n\r\nGET /mapped/a HTTP/1.1\r\nHost: a\r\nConnection: close\r\n\r\n");
  std::string both = read_until_closed(fd);
  close(fd);
  EXPECT_THAT(both, ::testing::EndsWith("end"));
  // "end" followed directly by the next status line shows the first body stopped exactly at its
  // last byte.
  EXPECT_THAT(both, HasSubstr("endHTTP/1.1 200"));
}

TEST(MapBody, KeepsTheTextReadable) {
  // Empty, one byte and 70000 bytes. Only the empty text goes without a memory file (fd -1) on
  // this system.
  for (const std::string& text : {std::string(), std::string("x"), std::string(70000, 'y')}) {
    auto body = map_body(text);
    EXPECT_EQ(body->text(), text);
    EXPECT_EQ(body->fd >= 0, !text.empty());
  }
}

TEST(HttpServer, SendsContinueBeforeReadingAnExpectedBody) {
  TestServer s;
  int fd = connect_to(s.server.port);
  // The head promises four bytes but sends none yet, so the only thing the server can send now is
  // the interim 100 Continue.
  send_all(fd, "POST / HTTP/1.1\r\nHost: a\r\nContent-Length: 4\r\nExpect: 100-continue\r\nConnection: close\r\n\r\n");
  EXPECT_THAT(read_some(fd), StartsWith("HTTP/1.1 100 Continue"));
  send_all(fd, "ping");
  std::string reply = read_until_closed(fd);
  close(fd);
  EXPECT_THAT(reply, StartsWith("HTTP/1.1 200"));
  EXPECT_THAT(reply, ::testing::EndsWith("echo:ping"));
}

// With a cap of 16, each case is one byte over, wildly over, or passes the cap while the chunked
// body grows. The chunked body is five ten-byte chunks ("a" is hex 10), and it crosses 16 bytes on
// its second chunk.
TEST(HttpServer, RefusesBodiesOverTheCapWith413) {
  HttpServerLimits limits;
  limits.max_body = 16;
  TestServer s(limits);
  std::string chunk(10, 'x');
  std::string chunked = "POST / HTTP/1.1\r\nHost: a\r\nTransfer-Encoding: chunked\r\nConnection: close\r\n\r\n";
  for (int i = 0; i < 5; ++i) chunked += "a\r\n" + chunk + "\r\n";
  chunked += "0\r\n\r\n";
  struct Case { const char* name; std::string raw; };
  // The Expect case sends no body and no "Connection: close", so the 413 must come before any 100
  // Continue. round_trip then ends only when the server closes or the receive timeout passes.
  const Case cases[] = {
      {"declared length", "POST / HTTP/1.1\r\nHost: a\r\nContent-Length: 17\r\nConnection: close\r\n\r\n" + std::string(17, 'y')},
      {"declared length with Expect", "POST / HTTP/1.1\r\nHost: a\r\nContent-Length: 99999999\r\nExpect: 100-continue\r\n\r\n"},
      {"chunked body growing past the cap", chunked},
  };
  for (const auto& c : cases) {
    std::string reply = round_trip(s.server.port, c.raw);
    EXPECT_THAT(reply, StartsWith("HTTP/1.1 413")) << c.name;
    EXPECT_THAT(reply, Not(HasSubstr("100 Continue"))) << c.name;
    EXPECT_THAT(reply, ::testing::EndsWith("{\"error\":\"request body too large\"}")) << c.name;
  }
  // A body exactly at the cap is still handed over.
  std::string reply = round_trip(s.server.port, "POST / HTTP/1.1\r\nHost: a\r\nContent-Length: 16\r\nConnection: close\r\n\r\n" +
                                                  std::string(16, 'z'));
  EXPECT_THAT(reply, ::testing::EndsWith("echo:" + std::string(16, 'z')));
}

TEST(HttpServer, ARouteMayTakeALargerBodyThanTheRest) {
  HttpServerLimits limits;
  limits.max_body = 16;
  // Given, this replaces max_body entirely. POSTs to targets starting with "/upload" (query
  // included) may carry 64 bytes, and everything else 16.
  limits.body_cap = [](std::string_view method, std::string_view target) -> std::size_t {
    return method == "POST" && target.starts_with("/upload") ? 64 : 16;
  };
  TestServer s(limits);
  // Ten bytes in one chunk, plus a 0x28 = 40 byte chunk when size is over 10, so every size past
  // 10 sends 50 bytes.
  auto chunked = [](const std::string& target, size_t size) {
    return "POST " + target + " HTTP/1.1\r\nHost: a\r\nTransfer-Encoding: chunked\r\nConnection: close\r\n\r\n" +
           "a\r\n" + std::string(10, 'c') + "\r\n" + (size > 10 ? "28\r\n" + std::string(40, 'c') + "\r\n" : "") +
           "0\r\n\r\n";
  };
  auto declared = [](const std::string& target, size_t size) {
    return "POST " + target + " HTTP/1.1\r\nHost: a\r\nContent-Length: " + std::to_string(size) +
           "\r\nConnection: close\r\n\r\n" + std::string(size, 'd');
  };
  struct Case {
    const char* name;
    std::string raw;
    bool taken;
  };
  // 64 and 65 sit on either side of the upload cap. 50 chunked bytes pass only on the upload
  // route, because 50 > 16 elsewhere.
  const Case cases[] = {
      {"64 bytes declared to the upload route", declared("/upload?x=1", 64), true},
      {"65 bytes declared to the upload route", declared("/upload", 65), false},
      {"17 bytes declared elsewhere", declared("/", 17), false},
      {"50 bytes chunked to the upload route", chunked("/upload", 50), true},
      {"50 bytes chunked elsewhere", chunked("/other", 50), false},
  };
  for (const auto& c : cases) {
    std::string reply = round_trip(s.server.port, c.raw);
    EXPECT_THAT(reply, StartsWith(c.taken ? "HTTP/1.1 200" : "HTTP/1.1 413")) << c.name;
  }
}

TEST(HttpServer, UsesTheProgramsRefusal) {
  HttpServerLimits limits;
  limits.max_body = 1;
  // The target argument is ignored here; the refusal's status and message come through unchanged.
  limits.refusal = [](unsigned status, const std::string& message, const std::string&) {
    return make_answer(status, {{"X-Refused", "yes"}}, "no: " + message);
  };
  TestServer s(limits);
  std::string reply = round_trip(s.server.port, "POST / HTTP/1.1\r\nHost: a\r\nContent-Length: 2\r\nConnection: close\r\n\r\nab");
  EXPECT_THAT(reply, HasSubstr("X-Refused: yes\r\n"));
  EXPECT_THAT(reply, ::testing::EndsWith("no: request body too large"));
}

TEST(HttpServer, AnswersKeepAliveRequestsInOrder) {
  TestServer s;
  int fd = connect_to(s.server.port);
  // Two pipelined POSTs on one connection; the answers must come back in request order.
  send_all(fd,
           "POST /1 HTTP/1.1\r\nHost: a\r\nContent-Length: 1\r\n\r\nA"
           "POST /2 HTTP/1.1\r\nHost: a\r\nContent-Length: 1\r\nConnection: close\r\n\r\nB");
  std::string reply = read_until_closed(fd);
  close(fd);
  auto first = reply.find("echo:A");
  auto second = reply.find("echo:B");
  ASSERT_NE(first, std::string::npos);
  ASSERT_NE(second, std::string::npos);
  EXPECT_LT(first, second);
}

TEST(HttpServer, ShrugsOffMalformedAndAbandonedRequests) {
  TestServer s;
  struct Case { const char* name; std::string raw; const char* status; };
  // 100000 bytes of one header overflow the 16 KiB default connection memory, which gives 431. The
  // last two cases expect an empty prefix, which any reply matches: they check only that the
  // server neither hangs nor stops serving.
  const Case cases[] = {
      {"headers beyond the connection's memory", "GET / HTTP/1.1\r\nHost: a\r\nX-Big: " + std::string(100000, 'b') + "\r\n\r\n",
       "HTTP/1.1 431"},
      {"garbage request line", "\x01\x02 nonsense\r\n\r\n", "HTTP/1.1 400"},
      {"bad chunk size", "POST / HTTP/1.1\r\nHost: a\r\nTransfer-Encoding: chunked\r\n\r\nzz\r\nabc\r\n", "HTTP/1.1 400"},
      {"request line then hang-up", "GET /half HTTP/1.1\r\nHost: a\r\n", ""},
      {"body cut short", "POST / HTTP/1.1\r\nHost: a\r\nContent-Length: 100\r\n\r\nabc", ""},
  };
  for (const auto& c : cases) {
    int fd = connect_to(s.server.port);
    send_all(fd, c.raw);
    // Half-closing tells the server no more bytes are coming, so unfinished requests meet end of
    // input instead of waiting on a deadline.
    shutdown(fd, SHUT_WR);
    std::string reply = read_until_closed(fd);
    close(fd);
    EXPECT_THAT(reply, StartsWith(c.status)) << c.name;
  }
  // The server still answers normally after all the bad requests.
  EXPECT_THAT(round_trip(s.server.port, "GET /fine HTTP/1.1\r\nHost: a\r\nConnection: close\r\n\r\n"),
              StartsWith("HTTP/1.1 200"));
}

TEST(HttpServer, TurnsAHandlerExceptionInto500) {
  TestServer s;
  std::string reply = round_trip(s.server.port, "GET /throw HTTP/1.1\r\nHost: a\r\nConnection: close\r\n\r\n");
  EXPECT_THAT(reply, StartsWith("HTTP/1.1 500"));
  // With no refusal builder set, the 500 body has the default JSON form.
  EXPECT_THAT(reply, ::testing::EndsWith("{\"error\":\"internal error\"}"));
  EXPECT_THAT(round_trip(s.server.port, "GET /fine HTTP/1.1\r\nHost: a\r\nConnection: close\r\n\r\n"),
              StartsWith("HTTP/1.1 200"));
}

TEST(HttpServer, StopsAfterSendingAMarkedAnswer) {
  auto s = std::make_unique<TestServer>();
  std::string reply = round_trip(s->server.port, "GET /stop HTTP/1.1\r\nHost: a\r\nConnection: close\r\n\r\n");
  EXPECT_THAT(reply, ::testing::EndsWith("bye"));
  // Joined here, so the destructor finds the thread not joinable and sends no second "/stop".
  s->thread.join();
  EXPECT_TRUE(s->outcome.has_value());
}

TEST(HttpListen, ReportsTheBoundPortAndBindFailures) {
  auto first = http_listen("127.0.0.1", 0);
  ASSERT_TRUE(first.has_value()) << first.error();
  EXPECT_NE(first->port, 0);
  const std::string port = std::to_string(first->port);
  struct Case { std::string host; uint16_t port; std::string error; };
  // `first` still holds the port, so binding it again fails with the system's reason. A host name
  // fails before any bind, because only IPv4 address text is taken.
  for (const auto& c : {Case{"127.0.0.1", first->port, "bind 127.0.0.1:" + port + ": Address already in use"},
                        Case{"no.such.host", 80, "bind no.such.host:80: not an IPv4 address"}}) {
    auto r = http_listen(c.host, c.port);
    ASSERT_FALSE(r.has_value()) << c.host;
    EXPECT_EQ(r.error(), c.error);
  }
}

TEST(HttpServer, RefusesAmbiguousFramingBeforeTheHandlerWithOneHead) {
  TestServer s;
  // Each request uses its own target, so saw() can show afterwards that none of them reached the
  // handler.
  auto post = [](const std::string& target, const std::string& extra) {
    return "POST " + target + " HTTP/1.1\r\nHost: a\r\n" + extra + "Connection: close\r\n\r\nhello";
  };
  struct Case { std::string name; std::string target; std::string raw; const char* status; std::string message; };
  std::vector<Case> cases = {
      {"Content-Length beside Transfer-Encoding", "/cl-te",
       post("/cl-te", "Content-Length: 10\r\nTransfer-Encoding: chunked\r\n") + "\r\n0\r\n\r\n", "HTTP/1.1 400",
       "both Content-Length and Transfer-Encoding given"},
      {"HTTP/1.1 without Host", "/no-host", "GET /no-host HTTP/1.1\r\nConnection: close\r\n\r\n", "HTTP/1.1 400",
       "Host header missing"},
      {"two Content-Lengths that differ", "/two", post("/two", "Content-Length: 5\r\nContent-Length: 4\r\n"),
       "HTTP/1.1 400", "invalid Content-Length"},
      {"Content-Length beyond any count", "/huge", post("/huge", "Content-Length: 99999999999999999999999\r\n"),
       "HTTP/1.1 413", "request body too large"},
  };
  // Values libmicrohttpd refuses on its own, before any call to us, unless we get there first.
  for (const char* value : {"abc", "5x", "-1", "+5", "", "5 "}) {
    std::string target = "/length-" + std::to_string(cases.size());
    cases.push_back({"Content-Length '" + std::string(value) + "'", target,
                     post(target, "Content-Length: " + std::string(value) + "\r\n"), "HTTP/1.1 400",
                     "invalid Content-Length"});
  }
  for (const auto& c : cases) {
    std::string reply = round_trip(s.server.port, c.raw);
    EXPECT_THAT(reply, StartsWith(c.status)) << c.name;
    // A second "HTTP/1.1" anywhere after the start would mean a second head was sent on the same
    // connection.
    EXPECT_EQ(reply.find("HTTP/1.1", 1), std::string::npos) << c.name << ": one head only\n" << reply;
    EXPECT_THAT(reply, HasSubstr("\r\nContent-Type: application/json\r\n")) << c.name;
    EXPECT_THAT(reply, ::testing::EndsWith("{\"error\":\"" + c.message + "\"}")) << c.name;
  }
  for (const auto& c : cases) EXPECT_FALSE(s.saw(c.target)) << c.name << " reached the handler";

  // What the rules allow still goes through.
  struct Allowed { const char* name; std::string raw; const char* body; };
  // HTTP/1.0 needs no Host. Repeated equal Content-Lengths and leading zeros ("005" is 5) are
  // accepted, unlike the cases above.
  const Allowed allowed[] = {
      {"HTTP/1.0 without Host", "POST /old HTTP/1.0\r\nContent-Length: 2\r\n\r\nhi", "echo:hi"},
      {"the same Content-Length twice", post("/same", "Content-Length: 5\r\nContent-Length: 5\r\n"), "echo:hello"},
      {"leading zeros", post("/zeros", "Content-Length: 005\r\n"), "echo:hello"},
  };
  for (const auto& a : allowed) {
    std::string reply = round_trip(s.server.port, a.raw);
    EXPECT_THAT(reply, StartsWith("HTTP/1.1 200")) << a.name;
    EXPECT_THAT(reply, ::testing::EndsWith(a.body)) << a.name;
  }
}

TEST(HttpServer, ClosesAHeadStillArrivingAtItsDeadline) {
  HttpServerLimits limits;
  limits.head_deadline = std::chrono::seconds(1);
  TestServer s(limits);
  // Ten seconds of head at this pace, far past the deadline.
  const std::string slow_head = "GET /slow HTTP/1.1\r\nHost: a\r\nX-Pad: " + std::string(60, 'p') + "\r\n\r\n";
  const std::string prompt_head = "GET /prompt HTTP/1.1\r\nHost: a\r\n\r\n";
  struct Case {
    const char* name;
    std::string first;                // sent whole and answered before the pause
    std::chrono::milliseconds pause;  // then nothing is sent for this long
    std::string head;                 // then this, a byte every `gap`
    std::chrono::milliseconds gap;
    Outcome outcome;
  };
  using std::chrono::milliseconds;
  // The second case pauses longer than the deadline before its slow head and is still cut off, so
  // the clock starts at the head's first byte. The third pauses silent past the deadline and is
  // still answered: silence falls to the idle timeout instead.
  const Case cases[] = {
      {"a head trickling in from its first byte", "", milliseconds(0), slow_head, milliseconds(150), Outcome::closed},
      {"a second head trickling in on a kept-alive connection", prompt_head, milliseconds(1500), slow_head,
       milliseconds(150), Outcome::closed},
      {"a connection silent past the deadline, then prompt", "", milliseconds(2500), prompt_head, milliseconds(0),
       Outcome::answered},
  };
  for (const auto& c : cases) {
    int fd = connect_to(s.server.port);
    if (!c.first.empty()) {
      send_all(fd, c.first);
      // read_some, because this first request keeps the connection alive.
      EXPECT_THAT(read_some(fd), StartsWith("HTTP/1.1 200")) << c.name;
    }
    std::this_thread::sleep_for(c.pause);
    Outcome got = trickle(fd, c.head, 1, c.gap);
    close(fd);
    EXPECT_EQ(got, c.outcome) << c.name << ": " << name_of(got);
  }
  // A head cut off at its deadline never reaches the handler.
  EXPECT_FALSE(s.saw("/slow"));
}

TEST(HttpServer, ClosesABodyThatFallsBehindItsPace) {
  HttpServerLimits limits;
  limits.body_grace = std::chrono::seconds(1);
  // A body gets one second, plus one more second for every 1000 bytes received.
  limits.body_bytes_per_second = 1000;
  TestServer s(limits);
  auto head = [](const char* target, size_t length) {
    return std::string("POST ") + target + " HTTP/1.1\r\nHost: a\r\nContent-Length: " + std::to_string(length) +
           "\r\nConnection: close\r\n\r\n";
  };
  struct Case {
    const char* name;
    const char* target;
    size_t length;  // declared
    size_t sent;    // sent in pieces of `piece`, `gap` apart
    size_t piece;
    std::chrono::milliseconds gap;
    Outcome outcome;
  };
  using std::chrono::milliseconds;
  // At 20 bytes a second, after t seconds the allowance is 1 + 0.02t seconds, so the crawl is cut
  // off shortly after one second, long before its 200 bytes are out. The brisk body sends 4000
  // bytes in about a second against an allowance of five.
  const Case cases[] = {
      {"twenty bytes a second, for ten seconds", "/crawl", 100000, 200, 1, milliseconds(50), Outcome::closed},
      {"four thousand bytes a second", "/brisk", 4000, 4000, 400, milliseconds(100), Outcome::answered},
  };
  for (const auto& c : cases) {
    int fd = connect_to(s.server.port);
    send_all(fd, head(c.target, c.length));
    Outcome got = trickle(fd, std::string(c.sent, 'b'), c.piece, c.gap);
    close(fd);
    EXPECT_EQ(got, c.outcome) << c.name << ": " << name_of(got);
  }
  EXPECT_FALSE(s.saw("/crawl"));
}

TEST(HttpServer, RefusesAnEndlessChunkedUploadAndHangsUp) {
  HttpServerLimits limits;
  limits.max_body = 4096;
  TestServer s(limits);
  int fd = connect_to(s.server.port);
  send_all(fd, "POST /endless HTTP/1.1\r\nHost: a\r\nTransfer-Encoding: chunked\r\n\r\n");
  // The client keeps sending until the server hangs up (or a generous minute passes).
  std::atomic<bool> cut_off = false;
  std::thread sender([&] {
    // 1024-byte chunks ("400" in hex) every 5 ms; against the 4096 cap the refusal comes on the
    // fifth chunk.
    const std::string chunk = "400\r\n" + std::string(1024, 'x') + "\r\n";
    auto give_up = std::chrono::steady_clock::now() + std::chrono::minutes(1);
    while (std::chrono::steady_clock::now() < give_up) {
      if (send(fd, chunk.data(), chunk.size(), MSG_NOSIGNAL) < 0) {
        cut_off = true;
        return;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
  });
  // The 413 is read while the sender keeps pushing chunks; this returns once the server closes.
  std::string reply = read_until_closed(fd);
  sender.join();
  close(fd);
  EXPECT_THAT(reply, StartsWith("HTTP/1.1 413"));
  EXPECT_THAT(reply, ::testing::EndsWith("{\"error\":\"request body too large\"}"));
  // A server that drained the upload forever would let every send succeed until the minute ran
  // out.
  EXPECT_TRUE(cut_off) << "the server still read the upload after a minute";
  EXPECT_THAT(round_trip(s.server.port, "GET /after HTTP/1.1\r\nHost: a\r\nConnection: close\r\n\r\n"),
              StartsWith("HTTP/1.1 200"));
}

TEST(HttpServer, CapsConnectionsPerClientAddress) {
  HttpServerLimits limits;
  limits.max_connections_per_address = 2;
  TestServer s(limits);
  const std::string request = "GET /capped HTTP/1.1\r\nHost: a\r\nConnection: close\r\n\r\n";
  int held[2];
  for (int& fd : held) {
    // Each held connection is answered once and kept alive, so both count against the cap of two
    // for 127.0.0.1.
    fd = connect_to(s.server.port, "127.0.0.1");
    send_all(fd, "GET /kept HTTP/1.1\r\nHost: a\r\n\r\n");
    EXPECT_THAT(read_some(fd), StartsWith("HTTP/1.1 200"));  // accepted and kept alive
  }
  struct Case { const char* source; bool answered; };
  for (auto [source, answered] : {Case{"127.0.0.1", false}, Case{"127.0.0.2", true}}) {
    int fd = connect_to(s.server.port, source);
    send_all(fd, request);
    std::string reply = read_until_closed(fd);
    close(fd);
    EXPECT_EQ(reply.starts_with("HTTP/1.1 200"), answered) << source << ": " << reply;
  }
  // The cap counts open connections: once the held ones go, the address is served again.
  for (int fd : held) close(fd);
  bool served_again = false;
  for (int attempt = 0; attempt < 100 && !served_again; ++attempt) {
    served_again = round_trip(s.server.port, request).starts_with("HTTP/1.1 200");
    if (!served_again) std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  EXPECT_TRUE(served_again);
}

}  // namespace

TEST(HttpServer, ServesOthersWhileADeferredAnswerWaitsAndSendsItWhenGiven) {
  TestServer s;
  auto held_reply = std::async(std::launch::async, [&] {
    return round_trip(s.server.port, "GET /held HTTP/1.1\r\nHost: a\r\nConnection: close\r\n\r\n");
  });
  // Returns once the server has parked the "/held" request, so the requests below are sent while
  // it waits.
  auto respond = s.take_held(1);

  // The loop is free: other requests are answered while the first one waits.
  EXPECT_THAT(round_trip(s.server.port, "GET /x HTTP/1.1\r\nHost: a\r\nConnection: close\r\n\r\n"),
              StartsWith("HTTP/1.1 200"));
  EXPECT_THAT(round_trip(s.server.port, "POST / HTTP/1.1\r\nHost: a\r\nContent-Length: 2\r\nConnection: close\r\n\r\nhi"),
              ::testing::EndsWith("echo:hi"));

  // Answered from another thread; a second call is ignored.
  std::thread([r = respond[0]] {
    // Called from a thread that is not the loop; the second call comes after the first has won and
    // must change nothing.
    r(make_answer(201, {{"X-Later", "yes"}}, "late"));
    r(make_answer(500, {}, "ignored"));
  }).join();
  std::string reply = held_reply.get();
  EXPECT_THAT(reply, StartsWith("HTTP/1.1 201"));
  EXPECT_THAT(reply, HasSubstr("X-Later: yes\r\n"));
  EXPECT_THAT(reply, ::testing::EndsWith("\r\n\r\nlate"));
}

TEST(HttpServer, ADeferredAnswerIsHeldToNoneOfTheClientsDeadlines) {
  HttpServerLimits limits;
  limits.head_deadline = std::chrono::milliseconds(200);
  limits.body_grace = std::chrono::milliseconds(200);
  TestServer s(limits);
  auto held_reply = std::async(std::launch::async, [&] {
    return round_trip(s.server.port, "POST /held HTTP/1.1\r\nHost: a\r\nContent-Length: 2\r\nConnection: close\r\n\r\nhi");
  });
  auto respond = s.take_held(1);
  // Several sweeps pass while the answer is being made elsewhere.
  std::this_thread::sleep_for(std::chrono::milliseconds(1200));
  respond[0](make_answer(200, {}, "slow but here"));
  EXPECT_THAT(held_reply.get(), ::testing::EndsWith("\r\n\r\nslow but here"));
}

TEST(HttpServer, TellsTheMakerOfADeferredAnswerWhenItsClientHasGone) {
  TestServer s;
  struct Case {
    const char* name;
    int how;  // 0: the client waits; 1: it closes; 2: it shuts down its sending side only
    bool gone;
  };
  for (auto [name, how, gone] : {Case{"client waits", 0, false}, Case{"client closes", 1, true},
                                 Case{"client stops sending", 2, true}}) {
    int fd = connect_to(s.server.port);
    send_all(fd, "GET /watched HTTP/1.1\r\nHost: a\r\nConnection: close\r\n\r\n");
    // The flag of the request just parked is the last one pushed; `gone` is never cleared, so
    // back() picks this case's flag.
    auto respond = s.take_held(1);
    std::shared_ptr<std::atomic<bool>> flag;
    {
      std::lock_guard hold(s.mu);
      flag = s.gone.back();
    }
    if (how == 1) close(fd);
    if (how == 2) shutdown(fd, SHUT_WR);
    // Several sweeps; a client that went is seen within one or two of them.
    for (int i = 0; i < 40 && !*flag; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_EQ(flag->load(), gone) << name;
    // Answered in every case. After a client only half-closes, it can still read the answer; after
    // a full close nothing is read.
    respond[0](make_answer(200, {}, "made anyway"));
    if (how != 1) {
      EXPECT_THAT(read_until_closed(fd), ::testing::EndsWith("made anyway")) << name;
      close(fd);
    }
  }
  // The connections of the clients that went are let go, and the server goes on.
  EXPECT_THAT(round_trip(s.server.port, "GET /x HTTP/1.1\r\nHost: a\r\nConnection: close\r\n\r\n"),
              StartsWith("HTTP/1.1 200"));
}

TEST(HttpServer, GivesAReusableAnswerAgainWithoutTheHandlerWhileItHolds) {
  TestServer s;
  auto get = [&](const std::string& target, const std::string& more_headers = "") {
    return round_trip(s.server.port,
                      "GET " + target + " HTTP/1.1\r\nHost: a\r\n" + more_headers + "Connection: close\r\n\r\n");
  };
  // The first fetch reaches the handler and stores the answer; the second must be the same bytes
  // without a second handler call.
  EXPECT_THAT(get("/reuse?a"), ::testing::EndsWith("made 1"));
  std::string again = get("/reuse?a");
  EXPECT_THAT(again, StartsWith("HTTP/1.1 200"));
  EXPECT_THAT(again, HasSubstr("X-Kind: reusable\r\n"));
  EXPECT_THAT(again, ::testing::EndsWith("made 1"));
  EXPECT_EQ(s.handled_of("/reuse?a"), 1u);
  EXPECT_THAT(get("/reuse?b"), ::testing::EndsWith("made 1"));  // its own answer, not the other target's

  struct Case {
    const char* name;
    std::string target;
    std::string more_headers;
  };
  // A request with a declared body (even Content-Length: 0) and an answer already past `until`
  // both go to the handler every time.
  const Case full_path[] = {
      {"a declared body", "/reuse?a", "Content-Length: 0\r\n"},
      {"an answer already out of date", "/reuse-lapsed", ""},
  };
  for (const auto& c : full_path) {
    size_t before = s.handled_of(c.target);
    get(c.target, c.more_headers);
    get(c.target, c.more_headers);
    EXPECT_EQ(s.handled_of(c.target), before + 2) << c.name;
  }
  // Whoever owns the answers says they may have changed: the handler is asked again, once.
  s.generation->fetch_add(1);
  size_t before = s.handled_of("/reuse?a");
  get("/reuse?a");
  get("/reuse?a");
  EXPECT_EQ(s.handled_of("/reuse?a"), before + 1);
  // HEAD is never given a stored answer, so it reaches the handler too.
  EXPECT_THAT(round_trip(s.server.port, "HEAD /reuse?a HTTP/1.1\r\nHost: a\r\nConnection: close\r\n\r\n"),
              StartsWith("HTTP/1.1 200"));
  EXPECT_EQ(s.handled_of("/reuse?a"), before + 2);
}

TEST(HttpServer, GivesAReusableAnswerAgainOnlyToTheRequestsItAdmits) {
  TestServer s;
  auto get = [&](const std::string& more_headers) {
    return round_trip(s.server.port,
                      "GET /reuse-keyed HTTP/1.1\r\nHost: a\r\n" + more_headers + "Connection: close\r\n\r\n");
  };
  EXPECT_THAT(get("X-Key: yes\r\n"), ::testing::EndsWith("made 1"));
  // Reused although the header name is in other case: the admits lookup matches names in any
  // letter case.
  EXPECT_THAT(get("X-KEY: yes\r\n"), ::testing::EndsWith("made 1"));
  EXPECT_EQ(s.handled_of("/reuse-keyed"), 1u);
  struct Case {
    const char* name;
    const char* headers;
  };
  // Missing, a different value, and "yes" only as the second of two headers all go to the handler,
  // since the lookup takes the first header of a name.
  for (auto [name, headers] : {Case{"no such header", ""}, {"another value", "X-Key: no\r\n"},
                               {"the value only second", "X-Key: no\r\nX-Key: yes\r\n"}}) {
    size_t before = s.handled_of("/reuse-keyed");
    get(headers);
    EXPECT_EQ(s.handled_of("/reuse-keyed"), before + 1) << name;
  }
}

TEST(HttpServer, DeferredAnswerDroppedUnansweredBecomes500) {
  TestServer s;
  std::string reply = round_trip(s.server.port, "GET /dropped HTTP/1.1\r\nHost: a\r\nConnection: close\r\n\r\n");
  EXPECT_THAT(reply, StartsWith("HTTP/1.1 500"));
  EXPECT_THAT(reply, HasSubstr("internal error"));
}

TEST(HttpServer, StopWaitsForParkedRequests) {
  TestServer s;
  auto held_reply = std::async(std::launch::async, [&] {
    return round_trip(s.server.port, "GET /held HTTP/1.1\r\nHost: a\r\nConnection: close\r\n\r\n");
  });
  auto respond = s.take_held(1);
  // The stop answer goes out while "/held" is still parked, so http_serve must keep running until
  // that request is answered.
  round_trip(s.server.port, "GET /stop HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n");
  respond[0](make_answer(200, {}, "finished"));
  EXPECT_THAT(held_reply.get(), ::testing::EndsWith("finished"));
  // Joins only after the parked request was answered; stopping earlier would have cut off
  // "finished".
  s.thread.join();
  EXPECT_TRUE(s.outcome.has_value());
}

namespace {

// What a client has read of a chunked answer so far.
struct ChunkedRead {
  std::string head;       // status line and headers, without the blank line
  std::string body;       // the chunks' data, joined
  bool complete = false;  // the last chunk (size 0) and its blank line are in
  std::string after;      // bytes after the end of the answer
};

// Returns what it could parse so far: an incomplete head or chunk leaves `complete` false and
// `body` partial.
ChunkedRead read_chunked(std::string_view raw) {
  ChunkedRead read;
  size_t at = raw.find("\r\n\r\n");
  if (at == std::string_view::npos) return read;
  read.head = std::string(raw.substr(0, at));
  at += 4;
  for (;;) {
    size_t line_end = raw.find("\r\n", at);
    if (line_end == std::string_view::npos) return read;
    // The size line is read as hex with nothing after it.
    size_t size = std::stoul(std::string(raw.substr(at, line_end - at)), nullptr, 16);
    at = line_end + 2;
    // A chunk counts only when its data and the CRLF after it have both arrived.
    if (raw.size() < at + size + 2) return read;
    EXPECT_EQ(raw.substr(at + size, 2), "\r\n") << "chunk framing";
    // The last chunk must be followed straight away by its blank line (no trailers); `after`
    // starts past that blank line.
    if (size == 0) {
      read.complete = true;
      read.after = std::string(raw.substr(at + 2));
      return read;
    }
    read.body += raw.substr(at, size);
    at += size + 2;
  }
}

// Reads into `raw` until `done(raw)` or the connection ends (or the ten-second receive limit).
// False when the connection ended first.
bool read_until(int fd, std::string& raw, const std::function<bool(const std::string&)>& done) {
  char buf[65536];
  // `done` is checked before every recv, so an already satisfied condition returns true without
  // reading.
  while (!done(raw)) {
    ssize_t n = recv(fd, buf, sizeof buf, 0);
    if (n <= 0) return false;
    raw.append(buf, static_cast<size_t>(n));
  }
  return true;
}

// A streamed answer's body as far as it has come: at least `body`.
std::function<bool(const std::string&)> has_body(std::string body) {
  // Only the length is checked; callers compare the content themselves.
  return [body](const std::string& raw) { return read_chunked(raw).body.size() >= body.size(); };
}

// Without "Connection: close", so the connection stays open after the stream ends.
const std::string STREAM_GET = "GET /stream HTTP/1.1\r\nHost: a\r\n\r\n";

}  // namespace

TEST(HttpServerStream, SendsEachPieceAsItIsWrittenThenTheChunkedEnd) {
  TestServer s;
  // Streamed straight from the handler, or given by a deferred answer once its work is done.
  for (const char* kind : {"streamed", "deferred, then streamed"}) {
    const bool deferred = std::string(kind) != "streamed";
    int fd = connect_to(s.server.port);
    send_all(fd, deferred ? "GET /held HTTP/1.1\r\nHost: a\r\n\r\n" : STREAM_GET);
    // Here the test thread answers the parked request with a streamed answer, so the stream's
    // start runs only after this respond call.
    if (deferred) s.take_held(1)[0](s.stream_answer());
    HttpStreamWriter writer = s.take_writer();
    std::string raw;
    const char* lines[] = {"{\"line\":1}\n", "{\"line\":2}\n", "{\"total\":2}\n"};
    std::string expected;
    for (const char* line : lines) {
      // Each line reaches the client before the next one is written.
      ASSERT_TRUE(writer.write(line)) << kind;
      expected += line;
      // The next piece is written only after this one has reached the client, so the server cannot
      // be batching pieces.
      ASSERT_TRUE(read_until(fd, raw, has_body(expected))) << kind << ": " << raw;
      EXPECT_EQ(read_chunked(raw).body, expected) << kind;
      EXPECT_FALSE(read_chunked(raw).complete) << kind;
    }
    writer.end();
    // A write after end() is refused.
    EXPECT_FALSE(writer.write("late")) << kind;
    ASSERT_TRUE(read_until(fd, raw, [](const std::string& r) { return read_chunked(r).complete; })) << kind;
    ChunkedRead read = read_chunked(raw);
    EXPECT_THAT(read.head, StartsWith("HTTP/1.1 200")) << kind;
    EXPECT_THAT(read.head, HasSubstr("\r\nContent-Type: application/x-ndjson\r\nX-Kind: stream\r\n")) << kind;
    EXPECT_THAT(read.head, HasSubstr("\r\nTransfer-Encoding: chunked")) << kind;
    EXPECT_THAT(read.head, Not(HasSubstr("Content-Length"))) << kind;
    EXPECT_EQ(read.body, expected) << kind;
    // The connection is kept for the next request.
    send_all(fd, "GET /after HTTP/1.1\r\nHost: a\r\nConnection: close\r\n\r\n");
    std::string next = read_until_closed(fd);
    close(fd);
    // `after` holds any bytes read past the chunked end; joining it with `next` keeps the check
    // right wherever the reads split.
    EXPECT_THAT(read.after + next, StartsWith("HTTP/1.1 200")) << kind;
    EXPECT_THAT(next, ::testing::EndsWith("echo:")) << kind;
  }
}

TEST(HttpServerStream, AnIdleStreamSetsItsConnectionAsideInsteadOfPolling) {
  TestServer s;
  int fd = connect_to(s.server.port);
  send_all(fd, STREAM_GET);
  HttpStreamWriter writer = s.take_writer();
  std::string raw;
  ASSERT_TRUE(writer.write("first\n"));
  ASSERT_TRUE(read_until(fd, raw, has_body("first\n")));
  // The loop keeps turning (other requests, deferred answers, its sweeps) while the stream has
  // nothing to send. A loop asking the stream for bytes on every turn would count hundreds.
  for (int i = 0; i < 20; ++i) {
    EXPECT_THAT(round_trip(s.server.port, "GET /other HTTP/1.1\r\nHost: a\r\nConnection: close\r\n\r\n"),
                StartsWith("HTTP/1.1 200"));
    auto held = std::async(std::launch::async, [&] {
      return round_trip(s.server.port, "GET /held HTTP/1.1\r\nHost: a\r\nConnection: close\r\n\r\n");
    });
    s.take_held(1)[0](make_answer(200, {}, "held"));
    EXPECT_THAT(held.get(), ::testing::EndsWith("held"));
  }
  std::this_thread::sleep_for(std::chrono::milliseconds(600));  // a few of the loop's sweeps
  // At most two waits for a stream that was idle through all of that, so its connection was set
  // aside, not asked for bytes on every turn.
  EXPECT_LE(writer.waits(), 2u);
  ASSERT_TRUE(writer.write("second\n"));
  writer.end();
  ASSERT_TRUE(read_until(fd, raw, [](const std::string& r) { return read_chunked(r).complete; }));
  close(fd);
  EXPECT_EQ(read_chunked(raw).body, "first\nsecond\n");
  EXPECT_LE(writer.waits(), 3u);
}

TEST(HttpServerStream, ServesManyStreamsAtOnceEachInItsOwnOrder) {
  constexpr size_t STREAMS = 24;
  constexpr int LINES = 200;
  TestServer s;
  std::vector<int> fds;
  std::vector<HttpStreamWriter> writers;
  for (size_t i = 0; i < STREAMS; ++i) {
    fds.push_back(connect_to(s.server.port));
    send_all(fds.back(), "GET /stream/" + std::to_string(i) + " HTTP/1.1\r\nHost: a\r\nConnection: close\r\n\r\n");
    // The next request is sent only after this writer is taken, so writer i belongs to connection
    // i.
    writers.push_back(s.take_writer());  // one at a time, so writer i answers connection i
  }
  auto line = [](size_t stream, int n) { return "{\"stream\":" + std::to_string(stream) + ",\"line\":" + std::to_string(n) + "}\n"; };
  std::vector<std::thread> producers;
  for (size_t i = 0; i < STREAMS; ++i)
    producers.emplace_back([&, i] {
      for (int n = 0; n < LINES; ++n) EXPECT_TRUE(writers[i].write(line(i, n)));
      writers[i].end();
    });
  std::vector<std::future<std::string>> replies;
  for (int fd : fds) replies.push_back(std::async(std::launch::async, [fd] { return read_until_closed(fd); }));
  for (auto& p : producers) p.join();
  for (size_t i = 0; i < STREAMS; ++i) {
    ChunkedRead read = read_chunked(replies[i].get());
    close(fds[i]);
    std::string expected;
    for (int n = 0; n < LINES; ++n) expected += line(i, n);
    EXPECT_TRUE(read.complete) << "stream " << i;
    // Each body must hold exactly its own lines, in its own order, with none from another stream.
    EXPECT_EQ(read.body, expected) << "stream " << i;
  }
}

TEST(HttpServerStream, EndsHonestlyHoweverTheProducerStops) {
  HttpServerLimits limits;
  limits.stream_queue_bytes = 64 * 1024;
  TestServer s(limits);
  struct Case {
    const char* name;
    std::string target;
    std::function<void(HttpStreamWriter)> produce;  // given the writer when the target is "/stream"
    std::string body;
    bool complete;  // the chunked end arrives; otherwise the connection closes without it
  };
  // 2 MiB in four 512 KiB runs of 'a' to 'd', which the "/stream-on-loop" start writes on the
  // loop, 32 times the 64 KiB bound set here.
  std::string on_loop;
  for (int i = 0; i < 4; ++i) on_loop += std::string(512 * 1024, 'a' + i);
  // A stream ends with the chunked end only when end() was called. Dropping every copy of the
  // writer, or a start that throws, closes the connection without it. One copy dropped while
  // another still ends the stream changes nothing.
  const Case cases[] = {
      {"ended without a piece", "/stream", [](HttpStreamWriter w) { w.end(); }, "", true},
      {"ended from a worker", "/stream",
       [](HttpStreamWriter w) { std::thread([w] { w.write("one\n"); w.end(); }).join(); }, "one\n", true},
      {"dropped without a piece", "/stream", [](HttpStreamWriter) {}, "", false},
      {"dropped after a piece", "/stream", [](HttpStreamWriter w) { w.write("one\n"); }, "one\n", false},
      {"a copy dropped, another ended", "/stream",
       [](HttpStreamWriter w) {
         HttpStreamWriter copy = w;
         copy.write("one\n");
         copy = HttpStreamWriter{};
         w.end();
       },
       "one\n", true},
      {"a start that throws", "/stream-throws", nullptr, "", false},
      {"written and ended on the loop", "/stream-on-loop", nullptr, on_loop, true},
  };
  for (const auto& c : cases) {
    int fd = connect_to(s.server.port);
    send_all(fd, "GET " + c.target + " HTTP/1.1\r\nHost: a\r\nConnection: close\r\n\r\n");
    // Targets whose start is written into the handler have no produce here, and their writers
    // never reach `writers`.
    if (c.produce) c.produce(s.take_writer());
    std::string raw = read_until_closed(fd);
    close(fd);
    ChunkedRead read = read_chunked(raw);
    EXPECT_THAT(read.head, StartsWith("HTTP/1.1 200")) << c.name;
    EXPECT_EQ(read.body, c.body) << c.name;
    EXPECT_EQ(read.complete, c.complete) << c.name;
  }
}

TEST(HttpServerStream, SendsTheHeadAloneForHeadAndBodilessStatuses) {
  TestServer s;
  struct Case { const char* name; const char* raw; const char* status; };
  for (auto [name, raw, status] : {
           // In every case only the head is sent, with "Connection: close" even when the client
           // asked to keep the connection, and no Transfer-Encoding.
           Case{"HEAD", "HEAD /stream HTTP/1.1\r\nHost: a\r\nConnection: close\r\n\r\n", "HTTP/1.1 200"},
           // Closed after the head, though the client would keep the connection.
           Case{"HEAD kept alive", "HEAD /stream HTTP/1.1\r\nHost: a\r\n\r\n", "HTTP/1.1 200"},
           Case{"204", "GET /stream/204 HTTP/1.1\r\nHost: a\r\nConnection: close\r\n\r\n", "HTTP/1.1 204"},
       }) {
    std::string reply = round_trip(s.server.port, raw);
    EXPECT_THAT(reply, StartsWith(status)) << name;
    EXPECT_THAT(reply, HasSubstr("\r\nX-Kind: stream\r\n")) << name;
    EXPECT_THAT(reply, HasSubstr("\r\nConnection: close\r\n")) << name;
    EXPECT_THAT(reply, Not(HasSubstr("Transfer-Encoding"))) << name;
    EXPECT_EQ(reply.find("\r\n\r\n") + 4, reply.size()) << name << ": nothing after the head\n" << reply;
  }
  std::lock_guard hold(s.mu);
  // The start was never called for any of these answers.
  EXPECT_EQ(s.streams_started, 0u) << "no producer starts for an answer without a body";
}

TEST(HttpServerStream, GivesAnHttp10ClientTheBodyUntilTheConnectionEndsOrAResetWhenCutOff) {
  TestServer s;
  for (bool finished : {true, false}) {
    int fd = connect_to(s.server.port);
    // An HTTP/1.0 request with no Host, which HTTP/1.0 does not require.
    send_all(fd, "GET /stream HTTP/1.0\r\n\r\n");
    HttpStreamWriter writer = s.take_writer();
    std::string raw;
    ASSERT_TRUE(writer.write("one\n"));
    // The first piece follows the head directly, with no chunk size line.
    ASSERT_TRUE(read_until(fd, raw, [](const std::string& r) { return r.ends_with("\r\n\r\none\n"); })) << raw;
    ASSERT_TRUE(writer.write("two\n"));
    if (finished)
      writer.end();
    else
      writer = HttpStreamWriter{};
    char buf[4096];
    ssize_t n;
    while ((n = recv(fd, buf, sizeof buf, 0)) > 0) raw.append(buf, static_cast<size_t>(n));
    // A clean close returns 0; a reset makes recv fail with ECONNRESET. If the receive timeout
    // ends the read instead, the error is EAGAIN and the check fails.
    int error = n < 0 ? errno : 0;
    close(fd);
    EXPECT_THAT(raw, StartsWith("HTTP/1.1 200")) << finished;
    EXPECT_THAT(raw, Not(HasSubstr("Transfer-Encoding"))) << finished;
    EXPECT_THAT(raw, Not(HasSubstr("Content-Length"))) << finished;
    // The only way an HTTP/1.0 client can tell a cut-off body from a complete one is a reset
    // instead of a clean close.
    EXPECT_EQ(error, finished ? 0 : ECONNRESET) << finished << ": " << std::strerror(error);
    if (finished) {
      EXPECT_THAT(raw, ::testing::EndsWith("\r\n\r\none\ntwo\n"));
    }
  }
}

TEST(HttpServerStream, NoDeadlineCutsOffAStreamThatIsStillBeingWritten) {
  HttpServerLimits limits;
  limits.head_deadline = std::chrono::milliseconds(200);
  limits.body_grace = std::chrono::milliseconds(200);
  limits.idle_timeout_seconds = 1;
  TestServer s(limits);
  int fd = connect_to(s.server.port);
  send_all(fd, STREAM_GET);
  HttpStreamWriter writer = s.take_writer();
  std::string raw;
  ASSERT_TRUE(writer.write("priced slowly\n"));
  ASSERT_TRUE(read_until(fd, raw, has_body("priced slowly\n")));
  // Many sweeps, and twice the idle timeout, while the producer has nothing to send.
  std::this_thread::sleep_for(std::chrono::milliseconds(2500));
  EXPECT_TRUE(writer.write("still here\n"));
  writer.end();
  EXPECT_TRUE(read_until(fd, raw, [](const std::string& r) { return read_chunked(r).complete; }));
  close(fd);
  EXPECT_EQ(read_chunked(raw).body, "priced slowly\nstill here\n");
}

TEST(HttpServerStream, WriteReturnsFalseOnceTheClientHasGoneAndTheConnectionIsLetGo) {
  HttpServerLimits limits;
  limits.stream_queue_bytes = 64 * 1024;
  // The stream's connection plus one more. Once `a` is open below, round_trip gets through only if
  // the stream's connection was really released.
  limits.max_connections_per_address = 2;  // the stream's, and one more
  TestServer s(limits);
  struct Case {
    const char* name;
    bool reads_first;  // the client reads the first piece, then goes while the producer has nothing to send
    // otherwise the client reads nothing and goes while the producer keeps writing past the queue's bound
  };
  for (auto [name, reads_first] : {Case{"idle stream", true}, Case{"queue past its bound", false}}) {
    int fd = connect_to(s.server.port, "127.0.0.1");
    send_all(fd, STREAM_GET);
    HttpStreamWriter writer = s.take_writer();
    std::promise<void> blocked_or_idle;
    std::future<bool> producer;
    if (reads_first) {
      std::string raw;
      ASSERT_TRUE(writer.write("first\n"));
      ASSERT_TRUE(read_until(fd, raw, has_body("first\n")));
      close(fd);
      // Nothing more is written: the server notices the departure by itself.
      producer = std::async(std::launch::async, [writer] {
        auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        // An empty write sends nothing and only asks whether the stream is still wanted. The loop
        // ends when the server answers no, or after ten seconds.
        while (writer.write("") && std::chrono::steady_clock::now() < give_up)
          std::this_thread::sleep_for(std::chrono::milliseconds(10));
        // Expected to be false, since the client has gone.
        return writer.write("after\n");
      });
    } else {
      // More than the socket buffers and the queue hold, then pieces now and then until refused.
      producer = std::async(std::launch::async, [writer] {
        const std::string piece(64 * 1024, 'x');
        auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        for (int i = 0; std::chrono::steady_clock::now() < give_up; ++i) {
          // True only when the server refused a piece.
          if (!writer.write(piece)) return true;
          // The first 256 pieces (16 MiB) go out at once to overfill the queue and the socket
          // buffers; after that a piece every 10 ms.
          if (i >= 256) std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        return false;
      });
      std::this_thread::sleep_for(std::chrono::milliseconds(300));
      close(fd);
    }
    // The idle case returns the result of its final write, which should be false; the bound case
    // returns true when a write was refused.
    EXPECT_EQ(producer.get(), !reads_first) << name;  // write said false
    // The stream's connection is closed, so the address is under its cap again.
    int a = connect_to(s.server.port, "127.0.0.1");
    bool served = false;
    for (int attempt = 0; attempt < 100 && !served; ++attempt) {
      served = round_trip(s.server.port, "GET /x HTTP/1.1\r\nHost: a\r\nConnection: close\r\n\r\n")
                   .starts_with("HTTP/1.1 200");
      if (!served) std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    close(a);
    EXPECT_TRUE(served) << name;
  }
}

TEST(HttpServerStream, AProducerNeverWaitsForItsClientAndAReadingClientGetsEverything) {
  HttpServerLimits limits;
  limits.stream_queue_bytes = 64 * 1024;
  TestServer s(limits);
  int fd = connect_to(s.server.port);
  send_all(fd, "GET /stream HTTP/1.1\r\nHost: a\r\nConnection: close\r\n\r\n");
  HttpStreamWriter writer = s.take_writer();
  // 32 MiB: more than the queue's bound and every socket buffer between here and the client hold.
  constexpr int PIECES = 512;
  auto producer = std::async(std::launch::async, [writer] {
    for (int i = 0; i < PIECES; ++i)
      if (!writer.write(std::string(64 * 1024, static_cast<char>('a' + i % 26)))) return false;
    writer.end();
    return true;
  });
  // The client has read nothing yet, and the producer is done all the same.
  ASSERT_EQ(producer.wait_for(std::chrono::seconds(4)), std::future_status::ready);
  EXPECT_TRUE(producer.get());
  ChunkedRead read = read_chunked(read_until_closed(fd));
  close(fd);
  EXPECT_TRUE(read.complete);
  ASSERT_EQ(read.body.size(), PIECES * 64u * 1024u);
  for (int i = 0; i < PIECES; ++i)
    ASSERT_EQ(read.body[static_cast<size_t>(i) * 64 * 1024], static_cast<char>('a' + i % 26)) << "piece " << i;
}

TEST(HttpServerStream, AClientThatTakesNothingFromAQueuePastItsBoundIsCutOff) {
  HttpServerLimits limits;
  limits.stream_queue_bytes = 64 * 1024;
  limits.stream_stall = std::chrono::milliseconds(500);
  TestServer s(limits);
  struct Case {
    const char* name;
    std::chrono::milliseconds read_every;  // zero: never reads
    bool cut_off;
  };
  for (auto [name, read_every, cut_off] : {Case{"never reads", std::chrono::milliseconds(0), true},
                                           Case{"reads slowly but steadily", std::chrono::milliseconds(5), false}}) {
    int fd = connect_to(s.server.port);
    send_all(fd, "GET /stream HTTP/1.1\r\nHost: a\r\nConnection: close\r\n\r\n");
    HttpStreamWriter writer = s.take_writer();
    // 16 MiB at once, far past the bound and the socket buffers, then a piece now and then for 3 s.
    auto producer = std::async(std::launch::async, [writer] {
      const std::string piece(64 * 1024, 'x');
      for (int i = 0; i < 256; ++i)
        if (!writer.write(piece)) return false;
      for (int i = 0; i < 30; ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        if (!writer.write("tick\n")) return false;
      }
      writer.end();
      return true;
    });
    std::string raw;
    if (read_every.count() > 0) {
      char buf[64 * 1024];
      for (ssize_t n; (n = recv(fd, buf, sizeof buf, 0)) > 0;) {
        raw.append(buf, static_cast<size_t>(n));
        std::this_thread::sleep_for(read_every);
      }
    }
    // The producer returns false only when a write was refused.
    EXPECT_EQ(producer.get(), !cut_off) << name;
    if (cut_off) {
      // The connection is gone too, without the chunked end.
      raw = read_until_closed(fd);
      EXPECT_FALSE(read_chunked(raw).complete) << name;
    } else {
      EXPECT_TRUE(read_chunked(raw).complete) << name;
      // 256 pieces of 64 KiB, then thirty "tick\n" of five bytes each.
      EXPECT_EQ(read_chunked(raw).body.size(), 256u * 64 * 1024 + 30 * 5) << name;
    }
    close(fd);
  }
}

TEST(HttpServerStream, StoppingCutsOffStreamsStillBeingWritten) {
  TestServer s;
  int fd = connect_to(s.server.port);
  send_all(fd, STREAM_GET);
  HttpStreamWriter writer = s.take_writer();
  std::string raw;
  ASSERT_TRUE(writer.write("one\n"));
  ASSERT_TRUE(read_until(fd, raw, has_body("one\n")));
  round_trip(s.server.port, "GET /stop HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n");
  // Returns while the producer still holds its writer.
  s.thread.join();  // http_serve returns while the producer still holds its writer
  EXPECT_TRUE(s.outcome.has_value());
  EXPECT_FALSE(writer.write("two\n"));
  // A condition that is never met reads until the connection closes.
  read_until(fd, raw, [](const std::string&) { return false; });
  close(fd);
  EXPECT_EQ(read_chunked(raw).body, "one\n");
  // The stream was cut off: "one\n" arrived, but the chunked end did not.
  EXPECT_FALSE(read_chunked(raw).complete);
}
