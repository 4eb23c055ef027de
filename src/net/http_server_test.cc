#include "net/http_server.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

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

int connect_to(uint16_t port) {
  int fd = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(port);
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  EXPECT_EQ(connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
  timeval tv{10, 0};
  setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
  return fd;
}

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
  for (ssize_t n; (n = recv(fd, buf, sizeof buf, 0)) > 0;) out.append(buf, static_cast<size_t>(n));
  return out;
}

std::string read_some(int fd) {
  char buf[4096];
  ssize_t n = recv(fd, buf, sizeof buf, 0);
  return n > 0 ? std::string(buf, static_cast<size_t>(n)) : std::string();
}

/// Sends raw bytes on a fresh connection and returns everything the server wrote back.
std::string round_trip(uint16_t port, std::string_view raw) {
  int fd = connect_to(port);
  send_all(fd, raw);
  std::string out = read_until_closed(fd);
  close(fd);
  return out;
}

// A server on a free port, run on its own thread; every request it saw is kept.
// "/stop" is answered with stop_after_sending, which ends the serving thread.
struct TestServer {
  HttpServer server;
  std::thread thread;
  std::mutex mu;
  std::vector<HttpServerRequest> seen;
  std::vector<HttpRespond> held;  // respond functions of "/held" requests, in arrival order
  std::condition_variable held_cv;
  Result<Ok> outcome = Ok{};
  std::shared_ptr<const MappedBody> mapped = map_body(std::string(200000, 'm') + "end");

  explicit TestServer(HttpServerLimits limits = {}) {
    auto bound = http_listen("127.0.0.1", 0, std::move(limits));
    EXPECT_TRUE(bound.has_value()) << bound.error();
    server = std::move(*bound);
    thread = std::thread([this] { outcome = http_serve(server, [this](const auto& r) { return handle(r); }); });
  }
  ~TestServer() {
    if (thread.joinable()) {
      round_trip(server.port, "GET /stop HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n");
      thread.join();
    }
  }

  HttpAnswer handle(const HttpServerRequest& request) {
    std::lock_guard lock(mu);
    seen.push_back(request);
    if (request.target == "/stop") {
      HttpAnswer answer = make_answer(200, {}, "bye");
      answer.stop_after_sending = true;
      return answer;
    }
    if (request.target == "/throw") throw std::runtime_error("handler failed");
    if (request.target.starts_with("/mapped")) {
      HttpAnswer answer{request.target == "/mapped/created" ? 201u : 200u, {{"X-Target", request.target}}};
      answer.mapped_body = mapped;
      return answer;
    }
    if (request.target == "/empty") return make_answer(204, {{"X-Kind", "none"}}, "ignored");
    if (request.target == "/held")
      return deferred_answer([this](HttpRespond respond) {
        std::lock_guard hold(mu);  // runs after handle() has returned and let go of mu
        held.push_back(std::move(respond));
        held_cv.notify_all();
      });
    if (request.target == "/dropped") return deferred_answer([](HttpRespond) {});
    return make_answer(200, {{"Content-Type", "text/plain"}, {"X-First", "1"}, {"X-Second", "2"}},
                       "echo:" + request.body);
  }
  /// Waits until `n` "/held" requests are parked and takes their respond functions.
  std::vector<HttpRespond> take_held(size_t n) {
    std::unique_lock lock(mu);
    held_cv.wait(lock, [&] { return held.size() >= n; });
    return std::exchange(held, {});
  }
  HttpServerRequest last() {
    std::lock_guard lock(mu);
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
    EXPECT_EQ(r.body.substr(0, std::strlen(c.body)), c.body) << c.name;
  }
  EXPECT_EQ(s.last().body, std::string("\xff\0\xfe", 3));
}

TEST(HttpServer, KeepsHeaderOrderAndFindsThemCaseInsensitively) {
  TestServer s;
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
  EXPECT_THAT(reply, HasSubstr("Content-Type: text/plain\r\nX-First: 1\r\nX-Second: 2\r\n"));
  EXPECT_THAT(reply, HasSubstr("\r\nServer: libmicrohttpd/"));
  EXPECT_THAT(reply, HasSubstr("\r\nDate: "));
  EXPECT_THAT(reply, HasSubstr("\r\nContent-Length: 5\r\n"));
  EXPECT_THAT(reply, ::testing::EndsWith("\r\n\r\necho:"));
}

TEST(HttpServer, SendsNoBodyForHeadOr204) {
  TestServer s;
  struct Case { const char* name; const char* raw; const char* status; };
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
  ASSERT_GE(s.mapped->fd, 0) << "memory files are available here";
  struct Case { const char* raw; const char* status; const char* header; bool body; };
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
    EXPECT_THAT(reply, HasSubstr("\r\nContent-Length: 200003\r\n")) << c.raw;
    auto head_end = reply.find("\r\n\r\n");
    ASSERT_NE(head_end, std::string::npos);
    EXPECT_EQ(reply.substr(head_end + 4), c.body ? s.mapped->text() : "") << c.raw;
  }
  // Keep-alive answers from the one body, read back to back.
  int fd = connect_to(s.server.port);
  send_all(fd, "GET /mapped/a HTTP/1.1\r\nHost: a\r\n\r\nGET /mapped/a HTTP/1.1\r\nHost: a\r\nConnection: close\r\n\r\n");
  std::string both = read_until_closed(fd);
  close(fd);
  EXPECT_THAT(both, ::testing::EndsWith("end"));
  EXPECT_THAT(both, HasSubstr("endHTTP/1.1 200"));
}

TEST(MapBody, KeepsTheTextReadable) {
  for (const std::string& text : {std::string(), std::string("x"), std::string(70000, 'y')}) {
    auto body = map_body(text);
    EXPECT_EQ(body->text(), text);
    EXPECT_EQ(body->fd >= 0, !text.empty());
  }
}

TEST(HttpServer, SendsContinueBeforeReadingAnExpectedBody) {
  TestServer s;
  int fd = connect_to(s.server.port);
  send_all(fd, "POST / HTTP/1.1\r\nHost: a\r\nContent-Length: 4\r\nExpect: 100-continue\r\nConnection: close\r\n\r\n");
  EXPECT_THAT(read_some(fd), StartsWith("HTTP/1.1 100 Continue"));
  send_all(fd, "ping");
  std::string reply = read_until_closed(fd);
  close(fd);
  EXPECT_THAT(reply, StartsWith("HTTP/1.1 200"));
  EXPECT_THAT(reply, ::testing::EndsWith("echo:ping"));
}

TEST(HttpServer, RefusesBodiesOverTheCapWith413) {
  HttpServerLimits limits;
  limits.max_body = 16;
  TestServer s(limits);
  std::string chunk(10, 'x');
  std::string chunked = "POST / HTTP/1.1\r\nHost: a\r\nTransfer-Encoding: chunked\r\nConnection: close\r\n\r\n";
  for (int i = 0; i < 5; ++i) chunked += "a\r\n" + chunk + "\r\n";
  chunked += "0\r\n\r\n";
  struct Case { const char* name; std::string raw; };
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

TEST(HttpServer, UsesTheProgramsRefusal) {
  HttpServerLimits limits;
  limits.max_body = 1;
  limits.refusal = [](unsigned status, const std::string& message) {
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
    shutdown(fd, SHUT_WR);
    std::string reply = read_until_closed(fd);
    close(fd);
    EXPECT_THAT(reply, StartsWith(c.status)) << c.name;
  }
  EXPECT_THAT(round_trip(s.server.port, "GET /fine HTTP/1.1\r\nHost: a\r\nConnection: close\r\n\r\n"),
              StartsWith("HTTP/1.1 200"));
}

TEST(HttpServer, TurnsAHandlerExceptionInto500) {
  TestServer s;
  std::string reply = round_trip(s.server.port, "GET /throw HTTP/1.1\r\nHost: a\r\nConnection: close\r\n\r\n");
  EXPECT_THAT(reply, StartsWith("HTTP/1.1 500"));
  EXPECT_THAT(reply, ::testing::EndsWith("{\"error\":\"internal error\"}"));
  EXPECT_THAT(round_trip(s.server.port, "GET /fine HTTP/1.1\r\nHost: a\r\nConnection: close\r\n\r\n"),
              StartsWith("HTTP/1.1 200"));
}

TEST(HttpServer, StopsAfterSendingAMarkedAnswer) {
  auto s = std::make_unique<TestServer>();
  std::string reply = round_trip(s->server.port, "GET /stop HTTP/1.1\r\nHost: a\r\nConnection: close\r\n\r\n");
  EXPECT_THAT(reply, ::testing::EndsWith("bye"));
  s->thread.join();
  EXPECT_TRUE(s->outcome.has_value());
}

TEST(HttpListen, ReportsTheBoundPortAndBindFailures) {
  auto first = http_listen("127.0.0.1", 0);
  ASSERT_TRUE(first.has_value()) << first.error();
  EXPECT_NE(first->port, 0);
  const std::string port = std::to_string(first->port);
  struct Case { std::string host; uint16_t port; std::string error; };
  for (const auto& c : {Case{"127.0.0.1", first->port, "bind 127.0.0.1:" + port + ": Address already in use"},
                        Case{"no.such.host", 80, "bind no.such.host:80: not an IPv4 address"}}) {
    auto r = http_listen(c.host, c.port);
    ASSERT_FALSE(r.has_value()) << c.host;
    EXPECT_EQ(r.error(), c.error);
  }
}

}  // namespace

TEST(HttpServer, ServesOthersWhileADeferredAnswerWaitsAndSendsItWhenGiven) {
  TestServer s;
  auto held_reply = std::async(std::launch::async, [&] {
    return round_trip(s.server.port, "GET /held HTTP/1.1\r\nHost: a\r\nConnection: close\r\n\r\n");
  });
  auto respond = s.take_held(1);

  // The loop is free: other requests are answered while the first one waits.
  EXPECT_THAT(round_trip(s.server.port, "GET /x HTTP/1.1\r\nHost: a\r\nConnection: close\r\n\r\n"),
              StartsWith("HTTP/1.1 200"));
  EXPECT_THAT(round_trip(s.server.port, "POST / HTTP/1.1\r\nHost: a\r\nContent-Length: 2\r\nConnection: close\r\n\r\nhi"),
              ::testing::EndsWith("echo:hi"));

  // Answered from another thread; a second call is ignored.
  std::thread([r = respond[0]] {
    r(make_answer(201, {{"X-Later", "yes"}}, "late"));
    r(make_answer(500, {}, "ignored"));
  }).join();
  std::string reply = held_reply.get();
  EXPECT_THAT(reply, StartsWith("HTTP/1.1 201"));
  EXPECT_THAT(reply, HasSubstr("X-Later: yes\r\n"));
  EXPECT_THAT(reply, ::testing::EndsWith("\r\n\r\nlate"));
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
  round_trip(s.server.port, "GET /stop HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n");
  respond[0](make_answer(200, {}, "finished"));
  EXPECT_THAT(held_reply.get(), ::testing::EndsWith("finished"));
  s.thread.join();
  EXPECT_TRUE(s.outcome.has_value());
}
