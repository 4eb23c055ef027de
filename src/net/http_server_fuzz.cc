// The HTTP server fed raw bytes: each input is written on a fresh loopback connection
// to one server that runs for the whole session, the connection half-closed, and what
// the server sends read back for up to two seconds. A crash is a finding. (The library
// sometimes keeps a half-closed connection with an unfinished request until its idle
// timeout; waiting for that would only slow the search down.)
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>

#include "net/http_server.h"

namespace {

[[noreturn]] void fail(const char* what) {
  std::fprintf(stderr, "%s\n", what);
  std::abort();
}

// A handler that touches every part of the request, so all of it must be well formed.
HttpAnswer echo(const HttpServerRequest& request) {
  std::string text = request.method + " " + request.target + "\n";
  for (const auto& h : request.headers) text += h.name + ": " + h.value + "\n";
  text += std::to_string(request.body.size());
  return make_answer(200, {{"Content-Type", "text/plain"}}, std::move(text));
}

uint16_t server_port() {
  static uint16_t port = [] {
    HttpServerLimits limits;
    limits.max_body = 256;  // small, so the refusal path is reached too
    auto server = http_listen("127.0.0.1", 0, std::move(limits));
    if (!server) fail(server.error().c_str());
    uint16_t bound = server->port;
    std::thread([s = std::move(*server)]() mutable {
      static const HttpHandler handler = echo;
      (void)http_serve(s, handler);
      fail("the server stopped");
    }).detach();
    return bound;
  }();
  return port;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(server_port());
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0 || connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) fail("cannot connect");
  size_t sent = 0;
  while (sent < size) {
    ssize_t n = send(fd, data + sent, size - sent, MSG_NOSIGNAL);
    if (n <= 0) break;  // the server may refuse and close before reading everything
    sent += static_cast<size_t>(n);
  }
  shutdown(fd, SHUT_WR);
  char buf[65536];
  pollfd p{fd, POLLIN, 0};
  while (poll(&p, 1, 2000) > 0 && recv(fd, buf, sizeof buf, 0) > 0) {
  }
  close(fd);
  return 0;
}
