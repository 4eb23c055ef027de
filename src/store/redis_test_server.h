#pragma once
// Test helper: a real redis-server of its own on a free loopback port, with no persistence, for the
// unit tests of the Redis store. Header-only, for *_test.cc; tests skip when redis-server is missing.
#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <hiredis.h>

extern char** environ;

struct RedisTestServer {
  pid_t pid = -1;
  uint16_t port = 0;
  std::string dir;
  std::vector<std::string> options;  // more arguments, such as {"--requirepass", "pw"}

  static bool installed() {
    const char* path = std::getenv("PATH");
    std::string dirs = path ? path : "/usr/bin:/bin";
    for (size_t start = 0; start <= dirs.size();) {
      size_t end = dirs.find(':', start);
      if (end == std::string::npos) end = dirs.size();
      if (access((dirs.substr(start, end - start) + "/redis-server").c_str(), X_OK) == 0) return true;
      start = end + 1;
    }
    return false;
  }

  /// Starts the server (again, on the same port if it can); false if it never answered.
  bool start() {
    if (dir.empty()) {
      char tmpl[] = "/tmp/orvane-redis-XXXXXX";
      dir = mkdtemp(tmpl);
    }
    for (int attempt = 0; attempt < 5; ++attempt) {
      if (port == 0 || attempt > 0) port = free_port();
      if (spawn() && wait_ready()) return true;
      stop();
    }
    return false;
  }

  void stop() {
    if (pid <= 0) return;
    kill(pid, SIGCONT);
    kill(pid, SIGKILL);
    waitpid(pid, nullptr, 0);
    pid = -1;
  }
  void pause() { kill(pid, SIGSTOP); }
  void resume() { kill(pid, SIGCONT); }

  /// A URL for the program; `password` goes in when given.
  std::string url(const std::string& password = "") const {
    return "redis://" + (password.empty() ? "" : ":" + password + "@") + "127.0.0.1:" + std::to_string(port);
  }

  ~RedisTestServer() {
    stop();
    if (!dir.empty()) std::filesystem::remove_all(dir);
  }

 private:
  static uint16_t free_port() {
    int s = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    bind(s, reinterpret_cast<sockaddr*>(&a), sizeof a);
    socklen_t len = sizeof a;
    getsockname(s, reinterpret_cast<sockaddr*>(&a), &len);
    close(s);
    return ntohs(a.sin_port);
  }

  bool spawn() {
    std::vector<std::string> words = {"redis-server", "--port",       std::to_string(port), "--bind",
                                      "127.0.0.1",    "--save",       "",                   "--appendonly",
                                      "no",           "--dir",        dir};
    words.insert(words.end(), options.begin(), options.end());
    std::vector<char*> argv;
    for (auto& w : words) argv.push_back(w.data());
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    int failed = posix_spawnp(&pid, "redis-server", &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (failed) pid = -1;
    return !failed;
  }

  bool wait_ready() {
    for (int i = 0; i < 250; ++i) {
      if (waitpid(pid, nullptr, WNOHANG) == pid) {  // it ended: the port was taken
        pid = -1;
        return false;
      }
      if (redisContext* c = redisConnect("127.0.0.1", port)) {
        bool ready = !c->err;
        if (ready) {
          auto* reply = static_cast<redisReply*>(redisCommand(c, "PING"));
          ready = reply != nullptr;  // NOAUTH counts: it answers
          if (reply) freeReplyObject(reply);
        }
        redisFree(c);
        if (ready) return true;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return false;
  }
};

/// Skips the test unless a redis-server could be started into `server`.
#define START_REDIS_OR_SKIP(server)                                                      \
  do {                                                                                   \
    if (!RedisTestServer::installed()) GTEST_SKIP() << "redis-server is not installed"; \
    ASSERT_TRUE((server).start()) << "redis-server did not start";                      \
  } while (0)
