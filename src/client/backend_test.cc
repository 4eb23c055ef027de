#include "client/backend.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

namespace {

// A listener that takes connections into its backlog and never answers them.
struct SilentListener {
  int fd = socket(AF_INET, SOCK_STREAM, 0);
  uint16_t port = 0;
  SilentListener() {
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
    listen(fd, 8);
    socklen_t len = sizeof addr;
    getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len);
    port = ntohs(addr.sin_port);
  }
  ~SilentListener() { close(fd); }
  std::string base() const { return "http://127.0.0.1:" + std::to_string(port); }
};

const BackendLimits SHORT{std::chrono::milliseconds(300), std::chrono::milliseconds(300),
                          std::chrono::milliseconds(300)};

}  // namespace

TEST(Backend, ABackendThatNeverAnswersTimesOut) {
  SilentListener silent;
  auto action = post_action(silent.base(), {{"action", "health"}}, SHORT);
  ASSERT_FALSE(action);
  EXPECT_TRUE(action.error().starts_with("backend POST failed: ")) << action.error();

  auto health = fetch_backend_health(silent.base(), SHORT);
  ASSERT_FALSE(health);
  EXPECT_TRUE(health.error().starts_with("backend at " + silent.base() + " unreachable: ")) << health.error();
}

TEST(Backend, ANamedBackendIsUsedWithoutProbing) {
  EXPECT_EQ(resolve_backend(std::string("http://192.0.2.1:1/x"), SHORT), "http://192.0.2.1:1/x");
}

TEST(Backend, NotAUrlIsATransportError) {
  auto action = post_action("not a url", {{"action", "search"}}, SHORT);
  ASSERT_FALSE(action);
  EXPECT_TRUE(action.error().starts_with("backend POST failed: ")) << action.error();
}
