#include "net/http_client.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <thread>

namespace {

// A loopback server for exactly one connection: reads one request (headers and a
// Content-Length body), keeps it raw, then lets `answer` reply on the socket.
class OneShotServer {
 public:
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
  ~OneShotServer() {
    shutdown(listener_, SHUT_RDWR);
    thread_.join();
    close(listener_);
  }
  std::string url(const std::string& path = "/") const { return "http://127.0.0.1:" + std::to_string(port_) + path; }
  /// The raw request; complete once the client call has returned.
  const std::string& raw() const { return raw_; }

 private:
  void serve() {
    int fd = accept(listener_, nullptr, nullptr);
    if (fd < 0) return;
    char buf[65536];
    size_t want = std::string::npos;
    while (raw_.size() < want) {
      ssize_t n = read(fd, buf, sizeof buf);
      if (n <= 0) break;
      raw_.append(buf, n);
      size_t end = raw_.find("\r\n\r\n");
      if (end != std::string::npos && want == std::string::npos) {
        size_t cl = raw_.find("Content-Length: ");
        want = end + 4 + (cl != std::string::npos && cl < end ? std::stoul(raw_.substr(cl + 16)) : 0);
      }
    }
    answer_(fd);
    close(fd);
  }

  std::function<void(int)> answer_;
  int listener_ = -1;
  int port_ = 0;
  std::thread thread_;
  std::string raw_;
};

std::function<void(int)> reply(std::string text) {
  return [text](int fd) { (void)!write(fd, text.data(), text.size()); };
}

}  // namespace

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
  EXPECT_TRUE(type < accept && accept < empty && empty < last) << raw.substr(0, raw.find("\r\n\r\n"));
  EXPECT_EQ(raw.find("Expect"), std::string::npos);
  EXPECT_EQ(raw.substr(raw.find("\r\n\r\n") + 4), request.body);
}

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
    auto response = http_send({.url = server.url(), .timeout = std::chrono::milliseconds(300)});
    ASSERT_FALSE(response);
    EXPECT_NE(response.error().find("timed out"), std::string::npos) << response.error();
  }
  {
    std::string url;
    {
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

TEST(HttpSend, RefusesHeadersWithLineBreaks) {
  for (HttpHeader header : {HttpHeader{"X-Id", "a\r\nX-Injected: 1"}, HttpHeader{"X-Id", "a\nb"},
                            HttpHeader{"Bad\r\nName", "v"}, HttpHeader{"", "v"}}) {
    auto response = http_send({.url = "http://127.0.0.1:1/", .headers = {header}});
    ASSERT_FALSE(response);
    EXPECT_EQ(response.error().rfind("invalid request header", 0), 0u) << response.error();
    EXPECT_EQ(response.error().find('\n'), std::string::npos);
  }
}

TEST(FormEncode, EscapesLikeABrowserForm) {
  EXPECT_EQ(form_encode({}), "");
  EXPECT_EQ(form_encode({{"client_id", "abc"}, {"client_secret", "a b&c=d+e/~*"}, {"grant_type", "client_credentials"}}),
            "client_id=abc&client_secret=a+b%26c%3Dd%2Be%2F%7E*&grant_type=client_credentials");
  EXPECT_EQ(form_encode({{"µ", ""}}), "%C2%B5=");
}

TEST(PercentEncode, KeepsOnlyUnreservedCharacters) {
  struct Case {
    std::string in;
    std::string out;
  };
  for (const auto& [in, out] : {Case{"ABC 123/X", "ABC%20123%2FX"}, Case{"a-b.c_d~e", "a-b.c_d~e"},
                                Case{"#?%+", "%23%3F%25%2B"}, Case{"\xc2\xb5", "%C2%B5"}, Case{"", ""}})
    EXPECT_EQ(percent_encode(in), out) << in;
}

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
