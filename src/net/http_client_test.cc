/*
 * Tests the libcurl client (http_send, http_send_lines, find_header, form_encode, percent_encode)
 * against loopback servers that write exact answer bytes, then checks both the result and the raw
 * request that went over the wire. OneShotServer accepts a single connection on its own thread,
 * reads one whole request into raw_, and hands the socket to a lambda built by reply, stream or
 * the test itself. Lines records what an HttpLineReader is given, behind a mutex that go_on
 * callbacks also take when they read the recorded lines. One test runs the program's own server
 * through http_listen and http_serve on a thread, and ends it by requesting /stop, whose answer
 * sets stop_after_sending so the serving thread can be joined.
 */
#include "net/http_client.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <functional>
#include <future>
#include <mutex>
#include <string>
#include <thread>

#include "net/http_server.h"

namespace {

// A loopback server for exactly one connection: reads one request (headers and a
// Content-Length body), keeps it raw, then lets `answer` reply on the socket.
class OneShotServer {
 public:
  // Binding to port 0 lets the kernel pick a free port, which getsockname reads back. The thread
  // starts only after port_ is set, so url() is usable as soon as construction returns.
  explicit OneShotServer(std::function<void(int fd)> answer) : answer_(std::move(answer)) {
    listener_ = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    bind(listener_, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
    listen(listener_, 4);
    socklen_t len = sizeof addr;
    getsockname(listener_, reinterpret_cast<sockaddr*>(&addr), &len);
    port_ = ntohs(addr.sin_port);
    thread_ = std::thread([this] { serve(); });
  }
  // Shutting down the listener makes a pending accept return with fd < 0 when no client ever
  // connected, as with the server that is destroyed before use, so join does not hang. The close
  // waits until after the join, so the thread never touches a closed descriptor.
  ~OneShotServer() {
    shutdown(listener_, SHUT_RDWR);
    thread_.join();
    close(listener_);
  }
  int port() const { return port_; }
  std::string url(const std::string& path = "/") const { return "http://127.0.0.1:" + std::to_string(port_) + path; }
  /// The raw request; complete once the client call has returned.
  const std::string& raw() const { return raw_; }

 private:
  // Reads until the blank line ending the head, then fixes `want` at the head's length plus its
  // Content-Length. For example, a head whose "\r\n\r\n" starts at offset 100 with
  // "Content-Length: 2" gives want = 100 + 4 + 2 = 106. Without that header want is just the head,
  // and a chunked request body is not waited for.
  void serve() {
    int fd = accept(listener_, nullptr, nullptr);
    if (fd < 0) return;
    char buf[65536];
    // npos until the head is complete, so the loop keeps reading however many reads the head
    // takes.
    size_t want = std::string::npos;
    while (raw_.size() < want) {
      ssize_t n = read(fd, buf, sizeof buf);
      if (n <= 0) break;
      raw_.append(buf, n);
      size_t end = raw_.find("\r\n\r\n");
      if (end != std::string::npos && want == std::string::npos) {
        size_t cl = raw_.find("Content-Length: ");
        // Requiring cl < end ignores a "Content-Length: " that appears inside the body. stoul
        // reads the digits and stops at the "\r" after them.
        want = end + 4 + (cl != std::string::npos && cl < end ? std::stoul(raw_.substr(cl + 16)) : 0);
      }
    }
    // The answer starts only once the whole request has arrived. Closing afterwards is what ends
    // an answer that declares no length.
    answer_(fd);
    close(fd);
  }

  std::function<void(int)> answer_;
  int listener_ = -1;
  int port_ = 0;
  std::thread thread_;
  std::string raw_;
};

// The whole text goes out in one write; `(void)!` discards the result that write is marked to
// return.
std::function<void(int)> reply(std::string text) {
  return [text](int fd) { (void)!write(fd, text.data(), text.size()); };
}

// Sends the head, then `total` body bytes (endless when npos) in pieces of `piece`
// bytes, pausing between pieces, until done or the client hangs up.
std::function<void(int)> stream(std::string head, size_t total, size_t piece, std::chrono::milliseconds pause = {}) {
  // MSG_NOSIGNAL turns a client hang-up into a failed send rather than a SIGPIPE, and that failed
  // send is the only way an endless stream ends. The last piece is trimmed: total 10 with piece 4
  // sends 4, 4, then 2 bytes.
  return [=](int fd) {
    if (send(fd, head.data(), head.size(), MSG_NOSIGNAL) < 0) return;
    std::string chunk(piece, '0');
    for (size_t sent = 0; sent < total; sent += piece) {
      size_t n = std::min(piece, total - sent);
      if (send(fd, chunk.data(), n, MSG_NOSIGNAL) < 0) return;
      if (pause.count() > 0) std::this_thread::sleep_for(pause);
    }
  };
}

}  // namespace

// Checks the request line, that the headers keep their given order, that a header with an empty
// value is still sent, that no Expect header goes out, and that the 2 MiB body arrives byte for
// byte.
TEST(HttpSend, SendsHeadersInOrderAndTheBodyWithoutExpect) {
  OneShotServer server(reply("HTTP/1.1 201 Created\r\nContent-Length: 2\r\n\r\nok"));
  HttpRequest request{.method = "POST", .url = server.url("/a/b?c=d")};
  request.headers = {{"Content-Type", "application/json"}, {"Accept", "application/json"}, {"X-Empty", ""},
                     {"X-Last", "z"}};
  request.body = std::string(2 * 1024 * 1024, 'x');  // large enough for curl to want 100-continue
  auto response = http_send(request);
  ASSERT_TRUE(response) << response.error();
  EXPECT_EQ(response->status, 201);
  EXPECT_EQ(response->body, "ok");

  const std::string& raw = server.raw();
  EXPECT_EQ(raw.substr(0, raw.find("\r\n")), "POST /a/b?c=d HTTP/1.1");
  size_t type = raw.find("\r\nContent-Type: application/json\r\n");
  size_t accept = raw.find("\r\nAccept: application/json\r\n");
  size_t empty = raw.find("\r\nX-Empty:");
  size_t last = raw.find("\r\nX-Last: z\r\n");
  ASSERT_NE(last, std::string::npos) << raw.substr(0, raw.find("\r\n\r\n"));
  // A header missing from the request would be found at npos and break the chain of comparisons,
  // so only the last one needs the separate check above.
  EXPECT_TRUE(type < accept && accept < empty && empty < last) << raw.substr(0, raw.find("\r\n\r\n"));
  EXPECT_EQ(raw.find("Expect"), std::string::npos);
  EXPECT_EQ(raw.substr(raw.find("\r\n\r\n") + 4), request.body);
}

// Besides treating a 500 as a response, checks that the client announces Accept-Encoding, which is
// what lets servers compress.
TEST(HttpSend, ErrorStatusesAreResponsesWithTheirBody) {
  OneShotServer server(reply("HTTP/1.1 500 Internal Server Error\r\nContent-Length: 11\r\n\r\nbad things!"));
  auto response = http_send({.url = server.url()});
  ASSERT_TRUE(response) << response.error();
  EXPECT_EQ(response->status, 500);
  EXPECT_EQ(response->body, "bad things!");
  EXPECT_EQ(server.raw().substr(0, 14), "GET / HTTP/1.1");
  EXPECT_NE(server.raw().find("\r\nAccept-Encoding: "), std::string::npos);
}

TEST(HttpSend, DecompressesGzipAnswers) {
  // The explicit length of 43 keeps the embedded zero bytes, which a plain C string would cut off.
  const std::string gz(
      "\x1f\x8b\x08\x00\x00\x00\x00\x00\x02\x03\xcb\x48\xcd\xc9\xc9\xd7\x51\x48\xce\xcf\x2d\x28\x4a\x2d\x2e\x4e\x4d"
      "\x51\x28\xcf\x2f\xca\x49\x01\x00\x08\x9e\x34\x35\x17\x00\x00\x00",
      43);
  OneShotServer server(reply("HTTP/1.1 200 OK\r\nContent-Encoding: gzip\r\nContent-Length: " +
                             std::to_string(gz.size()) + "\r\n\r\n" + gz));
  auto response = http_send({.url = server.url()});
  ASSERT_TRUE(response) << response.error();
  EXPECT_EQ(response->body, "hello, compressed world");
}

// Covers four ways an exchange fails: a silent close, a timeout, a port with no listener, and an
// unsupported scheme. Each error carries curl's own text.
TEST(HttpSend, FailedExchangesAreErrorsWithCurlsDescription) {
  {
    OneShotServer server([](int) {});  // closes without a word
    auto response = http_send({.url = server.url()});
    ASSERT_FALSE(response);
    EXPECT_EQ(response.error(), "Empty reply from server");
  }
  {
    OneShotServer server([](int fd) {
      char c;
      (void)!read(fd, &c, 1);  // waits until the client gives up
    });
    // The server waits for a byte that never comes, so only the 300 ms limit ends the exchange.
    auto response = http_send({.url = server.url(), .timeout = std::chrono::milliseconds(300)});
    ASSERT_FALSE(response);
    EXPECT_NE(response.error().find("timed out"), std::string::npos) << response.error();
  }
  {
    std::string url;
    {
      // Destroyed before the request is made, this server leaves its port with nothing listening.
      OneShotServer gone([](int) {});
      url = gone.url();
    }
    auto response = http_send({.url = url});
    ASSERT_FALSE(response);
    EXPECT_NE(response.error().find("Failed to connect to 127.0.0.1"), std::string::npos) << response.error();
  }
  {
    auto response = http_send({.url = "ftp://127.0.0.1/x"});
    ASSERT_FALSE(response);
    EXPECT_NE(response.error().find("ftp"), std::string::npos) << response.error();
  }
}

// The cap is inclusive. Exactly MAX_ANSWER_BYTES (16777216) bytes is accepted, and 16777217 is
// refused. Answers with no length, or with a chunk that never ends, are refused as well. The
// chunked case declares a single chunk of 0x2000000 bytes, twice the cap.
TEST(HttpSend, StopsReadingAnswersPastSixteenMiB) {
  constexpr size_t endless = std::string::npos;
  const std::string cap = std::to_string(MAX_ANSWER_BYTES);
  struct Case {
    const char* name;
    std::string head;
    size_t body_bytes;
    bool accepted;
  };
  for (const auto& [name, head, body_bytes, accepted] : {
           Case{"endless body, no length", "HTTP/1.1 200 OK\r\nConnection: close\r\n\r\n", endless, false},
           {"endless chunked body", "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n2000000\r\n", endless,
            false},
           {"declared one byte past the cap",
            "HTTP/1.1 200 OK\r\nContent-Length: " + std::to_string(MAX_ANSWER_BYTES + 1) + "\r\n\r\n",
            MAX_ANSWER_BYTES + 1, false},
           {"exactly the cap", "HTTP/1.1 200 OK\r\nContent-Length: " + cap + "\r\n\r\n", MAX_ANSWER_BYTES, true},
       }) {
    // Pieces of 64 KiB with no pause: the cap, not a timer, has to end the endless cases.
    OneShotServer server(stream(head, body_bytes, 65536));
    auto response = http_send({.url = server.url()});
    if (accepted) {
      ASSERT_TRUE(response) << name << ": " << response.error();
      EXPECT_EQ(response->body.size(), MAX_ANSWER_BYTES) << name;
    } else {
      ASSERT_FALSE(response) << name;
      EXPECT_EQ(response.error(), "answer larger than 16 MiB") << name;
    }
  }
}

TEST(HttpSend, TheTimeoutHoldsForABodyThatTrickles) {
  // One byte every 20 ms forever: each byte is progress, yet the exchange must end.
  OneShotServer server(stream("HTTP/1.1 200 OK\r\nConnection: close\r\n\r\n", std::string::npos, 1,
                              std::chrono::milliseconds(20)));
  // About 25 bytes have arrived by 500 ms. A timer that only counts idle time would never fire,
  // because each byte is progress.
  auto response = http_send({.url = server.url(), .timeout = std::chrono::milliseconds(500)});
  ASSERT_FALSE(response);
  EXPECT_NE(response.error().find("timed out"), std::string::npos) << response.error();
}

// Covers an absolute Location given as is, a relative one resolved against the request URL, and a
// 3xx with no Location at all.
TEST(HttpSend, RedirectsAreErrorsNamingTheirTarget) {
  struct Case {
    const char* name;
    std::string answer;
    std::string error;
  };
  for (const auto& [name, answer, error] : {
           Case{"absolute location",
                "HTTP/1.1 302 Found\r\nLocation: https://elsewhere.example/x\r\nContent-Length: 0\r\n\r\n",
                "unexpected redirect (HTTP 302) to https://elsewhere.example/x"},
           {"relative location, resolved", "HTTP/1.1 301 Moved\r\nLocation: /moved?a=1\r\nContent-Length: 0\r\n\r\n",
            "unexpected redirect (HTTP 301) to http://127.0.0.1:{port}/moved?a=1"},
           {"no location", "HTTP/1.1 300 Multiple Choices\r\nContent-Length: 2\r\n\r\n{}",
            "unexpected redirect (HTTP 300) without a location"},
       }) {
    OneShotServer server(reply(answer));
    auto response = http_send({.url = server.url()});
    ASSERT_FALSE(response) << name;
    std::string want = error;
    if (auto at = want.find("{port}"); at != std::string::npos)
      want.replace(at, 6, std::to_string(server.port()));
    EXPECT_EQ(response.error(), want) << name;
  }
  // The local backend probe only asks whether something answers.
  OneShotServer server(reply("HTTP/1.1 307 Temporary\r\nLocation: /x\r\nContent-Length: 0\r\n\r\n"));
  // With redirect_is_error off, the 307 comes back as a plain response and is not followed.
  auto response = http_send({.url = server.url(), .redirect_is_error = false});
  ASSERT_TRUE(response) << response.error();
  EXPECT_EQ(response->status, 307);
}

// A CR or LF in a name or value, or an empty name, is refused before any connection is made. Port
// 1 is never reached. The error must begin with "invalid request header" (rfind at 0 tests the
// prefix) and must not contain a line break itself.
TEST(HttpSend, RefusesHeadersWithLineBreaks) {
  for (HttpHeader header : {HttpHeader{"X-Id", "a\r\nX-Injected: 1"}, HttpHeader{"X-Id", "a\nb"},
                            HttpHeader{"Bad\r\nName", "v"}, HttpHeader{"", "v"}}) {
    auto response = http_send({.url = "http://127.0.0.1:1/", .headers = {header}});
    ASSERT_FALSE(response);
    EXPECT_EQ(response.error().rfind("invalid request header", 0), 0u) << response.error();
    EXPECT_EQ(response.error().find('\n'), std::string::npos);
  }
}

// A space becomes "+", and & = + / ~ are escaped while * is kept, so "~" is treated differently
// than in percent_encode. An empty field list gives "". Non-ASCII text is encoded as its UTF-8
// bytes.
TEST(FormEncode, EscapesLikeABrowserForm) {
  EXPECT_EQ(form_encode({}), "");
  EXPECT_EQ(form_encode({{"client_id", "abc"}, {"client_secret", "a b&c=d+e/~*"}, {"grant_type", "client_credentials"}}),
            "client_id=abc&client_secret=a+b%26c%3Dd%2Be%2F%7E*&grant_type=client_credentials");
  EXPECT_EQ(form_encode({{"µ", ""}}), "%C2%B5=");
}

// Unlike form_encode, a space here becomes %20 and "~" is kept. Multi-byte UTF-8 is escaped byte
// by byte.
TEST(PercentEncode, KeepsOnlyUnreservedCharacters) {
  struct Case {
    std::string in;
    std::string out;
  };
  for (const auto& [in, out] : {Case{"ABC 123/X", "ABC%20123%2FX"}, Case{"a-b.c_d~e", "a-b.c_d~e"},
                                Case{"#?%+", "%23%3F%25%2B"}, Case{"\xc2\xb5", "%C2%B5"}, Case{"", ""}})
    EXPECT_EQ(percent_encode(in), out) << in;
}

// The interim 100 answer's headers are dropped, and only the 429's are kept. Values are trimmed ("
// 60 " becomes "60"), an empty value is kept, and the name keeps its case as received, while
// find_header matches any case.
TEST(HttpSend, KeepsTheFinalAnswersHeadersInOrder) {
  OneShotServer server(reply(
      "HTTP/1.1 100 Continue\r\nX-Interim: 1\r\n\r\n"
      "HTTP/1.1 429 Too Many Requests\r\nRetry-After:  60 \r\nx-ratelimit-remaining:0\r\n"
      "X-Empty:\r\nContent-Length: 0\r\n\r\n"));
  auto response = http_send({.url = server.url()});
  ASSERT_TRUE(response) << response.error();
  EXPECT_EQ(response->status, 429);
  std::vector<std::pair<std::string, std::string>> got;
  for (const auto& h : response->headers) got.emplace_back(h.name, h.value);
  EXPECT_EQ(got, (std::vector<std::pair<std::string, std::string>>{
                     {"Retry-After", "60"}, {"x-ratelimit-remaining", "0"}, {"X-Empty", ""}, {"Content-Length", "0"}}));
  EXPECT_EQ(find_header(response->headers, "X-RateLimit-Remaining"), "0");
  EXPECT_EQ(find_header(response->headers, "X-Interim"), std::nullopt);
}

namespace {

// Frames one HTTP/1.1 chunk: the size in lower-case hex, CRLF, the data, CRLF. For example, "a\n"
// becomes "2\r\na\n\r\n", and 4096 bytes get the size line "1000".
std::string chunk(std::string_view data) {
  char size[32];
  std::snprintf(size, sizeof size, "%zx\r\n", data.size());
  return size + std::string(data) + "\r\n";
}

// This head has no length. The tests end the body themselves with the zero-size chunk "0\r\n\r\n",
// or leave it unended.
const std::string CHUNKED_HEAD = "HTTP/1.1 200 OK\r\nContent-Type: application/x-ndjson\r\nTransfer-Encoding: chunked\r\n\r\n";

// The lines a reader was handed, and the head before them.
struct Lines {
  std::mutex mu;
  std::vector<std::string> seen;
  long status = 0;
  std::string type;
  // Holds the number of lines recorded when head ran. The tests expect 0, which shows head comes
  // before any line.
  size_t lines_before_head = 0;
  // The callbacks capture `this`, so a Lines must outlive the exchange it reads. The optional
  // predicate decides after each line is recorded, so a line that stops the exchange is still in
  // `seen`. A missing Content-Type leaves `type` empty.
  HttpLineReader reader(std::function<bool(const std::string&)> go_on = {}) {
    return {.head = [this](long s, const std::vector<HttpHeader>& headers) {
              std::lock_guard hold(mu);
              status = s;
              type = std::string(find_header(headers, "Content-Type").value_or(""));
              lines_before_head = seen.size();
              return true;
            },
            .line = [this, go_on](std::string_view line) {
              std::lock_guard hold(mu);
              seen.emplace_back(line);
              return !go_on || go_on(seen.back());
            }};
  }
};

}  // namespace

// Line boundaries need not match chunk boundaries. A CR before LF is dropped even when the two
// arrive in different chunks. Empty lines are kept, an unended last line is handed over at a clean
// end, and an empty body gives no lines.
TEST(HttpSendLines, HandsOverEachLineWhateverTheChunksAre) {
  struct Case {
    const char* name;
    std::vector<std::string> chunks;
    std::vector<std::string> lines;
  };
  const Case cases[] = {
      {"a line per chunk", {"{\"a\":1}\n", "{\"b\":2}\n"}, {"{\"a\":1}", "{\"b\":2}"}},
      {"a line over three chunks", {"{\"pa", "rt", "ial\":1}\n"}, {"{\"partial\":1}"}},
      {"lines sharing a chunk", {"a\nb\nc", "\n"}, {"a", "b", "c"}},
      {"carriage returns dropped", {"a\r\nb\r", "\n"}, {"a", "b"}},
      {"empty lines kept, the last without its end", {"a\n\nlast"}, {"a", "", "last"}},
      {"no body at all", {}, {}},
  };
  for (const auto& c : cases) {
    std::string answer = CHUNKED_HEAD;
    for (const auto& piece : c.chunks) answer += chunk(piece);
    answer += "0\r\n\r\n";
    OneShotServer server(reply(answer));
    Lines got;
    auto streamed = http_send_lines({.url = server.url()}, got.reader());
    ASSERT_TRUE(streamed) << c.name << ": " << streamed.error();
    EXPECT_EQ(streamed->status, 200) << c.name;
    EXPECT_FALSE(streamed->stopped) << c.name;
    EXPECT_EQ(find_header(streamed->headers, "Content-Type"), "application/x-ndjson") << c.name;
    EXPECT_EQ(got.seen, c.lines) << c.name;
    EXPECT_EQ(got.status, 200) << c.name;
    EXPECT_EQ(got.lines_before_head, 0u) << c.name;
  }
}

TEST(HttpSendLines, HandsOverALineBeforeTheNextIsSent) {
  // The server sends the second line only once the reader has the first: a client that waited
  // for more (or for the end) would never see it.
  std::promise<void> first_seen;
  // Atomic because the server thread writes it and the test thread reads it.
  std::atomic<bool> seen_before_the_rest = false;
  OneShotServer server([&](int fd) {
    std::string head = CHUNKED_HEAD + chunk("{\"line\":1}\n");
    send(fd, head.data(), head.size(), MSG_NOSIGNAL);
    // Bounded only so that a client holding the line back fails the test rather than hangs it.
    seen_before_the_rest = first_seen.get_future().wait_for(std::chrono::seconds(20)) == std::future_status::ready;
    std::string rest = chunk("{\"total\":1}\n") + "0\r\n\r\n";
    send(fd, rest.data(), rest.size(), MSG_NOSIGNAL);
  });
  Lines got;
  auto streamed = http_send_lines({.url = server.url(), .timeout = std::chrono::seconds(30)},
                                  got.reader([&](const std::string& line) {
                                    // Unblocks the server thread, which only then sends the rest
                                    // of the answer.
                                    if (line == "{\"line\":1}") first_seen.set_value();
                                    return true;
                                  }));
  ASSERT_TRUE(streamed) << streamed.error();
  EXPECT_TRUE(seen_before_the_rest);
  EXPECT_EQ(got.seen, (std::vector<std::string>{"{\"line\":1}", "{\"total\":1}"}));
}

// Each case must fail with the given text. The lines handed over before the failure must all be
// whole.
TEST(HttpSendLines, KeepsHttpSendsLimits) {
  struct Case {
    const char* name;
    std::function<void(int)> answer;
    std::chrono::milliseconds timeout;
    const char* error;
    std::vector<std::string> lines;  // handed over before the failure
  };
  const Case cases[] = {
      {"endless lines past 16 MiB",
       [](int fd) {
         std::string head = CHUNKED_HEAD;
         send(fd, head.data(), head.size(), MSG_NOSIGNAL);
         // Each chunk carries one 1024-byte line, so the cap is reached after 16384 lines (16 MiB
         // / 1024).
         const std::string lines = chunk(std::string(1023, 'x') + "\n");
         while (send(fd, lines.data(), lines.size(), MSG_NOSIGNAL) > 0) {
         }
       },
       std::chrono::seconds(30), "answer larger than 16 MiB", {}},
      {"a line trickling in past the timeout", stream(CHUNKED_HEAD + "1000\r\nx\n", std::string::npos, 1,
                                                      std::chrono::milliseconds(20)),
       std::chrono::milliseconds(500), "timed out", {"x"}},
      {"cut off in the middle of a line", reply(CHUNKED_HEAD + chunk("whole\nhal")),
       std::chrono::seconds(10), "transfer closed", {"whole"}},
      {"a redirect", reply("HTTP/1.1 302 Found\r\nLocation: http://elsewhere.example/\r\nContent-Length: 4\r\n\r\nx\ny\n"),
       std::chrono::seconds(10), "unexpected redirect (HTTP 302) to http://elsewhere.example/", {}},
  };
  for (const auto& c : cases) {
    OneShotServer server(c.answer);
    Lines got;
    auto streamed = http_send_lines({.url = server.url(), .timeout = c.timeout}, got.reader());
    ASSERT_FALSE(streamed) << c.name;
    EXPECT_NE(streamed.error().find(c.error), std::string::npos) << c.name << ": " << streamed.error();
    if (c.lines.empty()) {
      // Every line handed over was whole: 1023 bytes of x, or none at all.
      for (const auto& line : got.seen) EXPECT_EQ(line, std::string(1023, 'x')) << c.name;
    } else {
      EXPECT_EQ(got.seen, c.lines) << c.name;
    }
  }
}

// A 400 answer is still streamed. Its body has no final newline, so it arrives as one line once
// the answer is complete.
TEST(HttpSendLines, GivesTheLinesOfAnErrorAnswerAfterItsStatus) {
  OneShotServer server(reply("HTTP/1.1 400 Bad Request\r\nContent-Type: application/json\r\nContent-Length: 19\r\n\r\n"
                             "{\"error\":\"no rows\"}"));
  Lines got;
  auto streamed = http_send_lines({.url = server.url()}, got.reader());
  ASSERT_TRUE(streamed) << streamed.error();
  EXPECT_EQ(streamed->status, 400);
  EXPECT_EQ(got.status, 400);
  EXPECT_EQ(got.type, "application/json");
  EXPECT_EQ(got.seen, std::vector<std::string>{"{\"error\":\"no rows\"}"});
}

// Our own server streaming to our own client: a reader that stops is how the app's relay hears
// that the page went away, and the producer hears it in turn.
TEST(HttpSendLines, AReaderThatStopsEndsTheExchangeAndTheProducerHearsOfIt) {
  // Port 0 lets the system choose a port, which server.port then reports.
  auto bound = http_listen("127.0.0.1", 0);
  ASSERT_TRUE(bound) << bound.error();
  HttpServer server = std::move(*bound);
  std::promise<bool> producer_told;
  std::thread producer;
  auto handler = [&](const HttpServerRequest& request) {
    if (request.target == "/stop") {
      HttpAnswer answer = make_answer(200, {}, "bye");
      // Tells http_serve to return once this answer is sent, which ends the test's serving thread.
      answer.stop_after_sending = true;
      return answer;
    }
    if (request.target == "/head-only")
      return streamed_answer(200, {{"Content-Type", "application/x-ndjson"}}, [](HttpStreamWriter w) {
        w.write("never read\n");
        w.end();
      });
    return streamed_answer(200, {{"Content-Type", "application/x-ndjson"}}, [&](HttpStreamWriter w) {
      // The producer runs on its own thread so the stream callback can return and the serving loop
      // keeps running while lines are written. w is copied into that thread.
      producer = std::thread([&, w] {
        // Writes until told the client has gone (or far past what any client would wait for).
        for (int n = 0; n < 100000; ++n)
          if (!w.write("{\"line\":" + std::to_string(n) + "}\n")) {
            producer_told.set_value(true);
            return;
          }
        // Reached only if every one of the 100000 writes succeeded, which the test counts as a
        // failure.
        producer_told.set_value(false);
      });
    });
  };
  // http_serve blocks this thread until the /stop request ends its loop.
  std::thread serving([&] { (void)http_serve(server, handler); });
  const std::string base = "http://127.0.0.1:" + std::to_string(server.port);

  Lines got;
  auto streamed = http_send_lines({.url = base + "/lines"}, got.reader([](const std::string& line) {
                                    return line != "{\"line\":2}";
                                  }));
  ASSERT_TRUE(streamed) << streamed.error();
  EXPECT_TRUE(streamed->stopped);
  EXPECT_EQ(got.seen, (std::vector<std::string>{"{\"line\":0}", "{\"line\":1}", "{\"line\":2}"}));
  // Blocks until the producer thread has reported, so joining it afterwards cannot hang.
  EXPECT_TRUE(producer_told.get_future().get()) << "write never said the client had gone";
  producer.join();

  // Stopped at the head: no line is handed over.
  Lines none;
  HttpLineReader at_head = none.reader();
  // A head that returns false stops the exchange before any line. The status is still reported.
  at_head.head = [](long, const std::vector<HttpHeader>&) { return false; };
  auto refused = http_send_lines({.url = base + "/head-only"}, at_head);
  ASSERT_TRUE(refused) << refused.error();
  EXPECT_TRUE(refused->stopped);
  EXPECT_EQ(refused->status, 200);
  EXPECT_TRUE(none.seen.empty());

  // This request ends http_serve's loop, so the join below returns.
  ASSERT_TRUE(http_send({.url = base + "/stop"}));
  serving.join();
}

TEST(HttpSendLines, GivesUpWhenToldWhileNothingArrives) {
  // One line, then silence until the client hangs up: only the caller's go_on can end this early.
  OneShotServer server([](int fd) {
    std::string head = CHUNKED_HEAD + chunk("{\"line\":1}\n");
    send(fd, head.data(), head.size(), MSG_NOSIGNAL);
    char buf[256];
    while (read(fd, buf, sizeof buf) > 0) {
    }
  });
  Lines got;
  std::atomic<bool> asked_after_the_line = false;
  HttpLineReader reader = got.reader();
  // Returns true until the one line has been recorded, then false. Since the server sends nothing
  // more, only this check (made about once a second while idle) can end the exchange early.
  reader.go_on = [&] {
    std::lock_guard hold(got.mu);
    if (got.seen.empty()) return true;
    asked_after_the_line = true;
    return false;
  };
  // A client that never asked would fail with "timed out" after these 30 s rather than stop.
  auto streamed = http_send_lines({.url = server.url(), .timeout = std::chrono::seconds(30)}, reader);
  ASSERT_TRUE(streamed) << streamed.error();
  EXPECT_TRUE(streamed->stopped);
  EXPECT_TRUE(asked_after_the_line);
  EXPECT_EQ(got.seen, std::vector<std::string>{"{\"line\":1}"});
}
