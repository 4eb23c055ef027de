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

enum class Outcome { answered, closed, silent };

const char* name_of(Outcome o) { return o == Outcome::answered ? "answered" : o == Outcome::closed ? "closed" : "silent"; }

// What the server has done once the socket turns readable: answered, or hung up.
Outcome readable_outcome(int fd) {
  char buf[4096];
  return recv(fd, buf, sizeof buf, 0) > 0 ? Outcome::answered : Outcome::closed;
}

/// Sends `text` in pieces of `piece` bytes, `gap` apart, and reports what the server did first.
Outcome trickle(int fd, std::string_view text, size_t piece, std::chrono::milliseconds gap) {
  for (size_t at = 0; at < text.size(); at += piece) {
    std::string_view part = text.substr(at, piece);
    if (send(fd, part.data(), part.size(), MSG_NOSIGNAL) != static_cast<ssize_t>(part.size())) return Outcome::closed;
    pollfd p{fd, POLLIN, 0};
    if (poll(&p, 1, static_cast<int>(gap.count())) > 0) return readable_outcome(fd);
  }
  pollfd p{fd, POLLIN, 0};
  return poll(&p, 1, 10000) > 0 ? readable_outcome(fd) : Outcome::silent;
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
  std::shared_ptr<std::atomic<uint64_t>> generation = std::make_shared<std::atomic<uint64_t>>(0);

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
    if (request.target.starts_with("/reuse")) {
      // "/reuse-lapsed..." answers are out of date as soon as they are made.
      auto lifetime = request.target.starts_with("/reuse-lapsed") ? std::chrono::seconds(0) : std::chrono::seconds(60);
      HttpAnswer answer = make_answer(200, {{"X-Kind", "reusable"}}, "made " + std::to_string(handled(request.target)));
      answer.reuse = HttpReuse{std::chrono::steady_clock::now() + lifetime, generation, generation->load()};
      // "/reuse-keyed..." answers are given again only to requests with the header "X-Key: yes".
      if (request.target.starts_with("/reuse-keyed"))
        answer.reuse->admits = [](const HttpHeaderLookup& header) { return header("x-key") == "yes"; };
      return answer;
    }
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
  /// How many requests for `target` reached the handler; the caller holds `mu`.
  size_t handled(const std::string& target) {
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

TEST(HttpServer, RefusesAmbiguousFramingBeforeTheHandlerWithOneHead) {
  TestServer s;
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
    EXPECT_EQ(reply.find("HTTP/1.1", 1), std::string::npos) << c.name << ": one head only\n" << reply;
    EXPECT_THAT(reply, HasSubstr("\r\nContent-Type: application/json\r\n")) << c.name;
    EXPECT_THAT(reply, ::testing::EndsWith("{\"error\":\"" + c.message + "\"}")) << c.name;
  }
  for (const auto& c : cases) EXPECT_FALSE(s.saw(c.target)) << c.name << " reached the handler";

  // What the rules allow still goes through.
  struct Allowed { const char* name; std::string raw; const char* body; };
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
      EXPECT_THAT(read_some(fd), StartsWith("HTTP/1.1 200")) << c.name;
    }
    std::this_thread::sleep_for(c.pause);
    Outcome got = trickle(fd, c.head, 1, c.gap);
    close(fd);
    EXPECT_EQ(got, c.outcome) << c.name << ": " << name_of(got);
  }
  EXPECT_FALSE(s.saw("/slow"));
}

TEST(HttpServer, ClosesABodyThatFallsBehindItsPace) {
  HttpServerLimits limits;
  limits.body_grace = std::chrono::seconds(1);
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
  std::string reply = read_until_closed(fd);
  sender.join();
  close(fd);
  EXPECT_THAT(reply, StartsWith("HTTP/1.1 413"));
  EXPECT_THAT(reply, ::testing::EndsWith("{\"error\":\"request body too large\"}"));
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

TEST(HttpServer, GivesAReusableAnswerAgainWithoutTheHandlerWhileItHolds) {
  TestServer s;
  auto get = [&](const std::string& target, const std::string& more_headers = "") {
    return round_trip(s.server.port,
                      "GET " + target + " HTTP/1.1\r\nHost: a\r\n" + more_headers + "Connection: close\r\n\r\n");
  };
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
  EXPECT_THAT(get("X-KEY: yes\r\n"), ::testing::EndsWith("made 1"));
  EXPECT_EQ(s.handled_of("/reuse-keyed"), 1u);
  struct Case {
    const char* name;
    const char* headers;
  };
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
  round_trip(s.server.port, "GET /stop HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n");
  respond[0](make_answer(200, {}, "finished"));
  EXPECT_THAT(held_reply.get(), ::testing::EndsWith("finished"));
  s.thread.join();
  EXPECT_TRUE(s.outcome.has_value());
}
