#pragma once
// Test helper: the DigiKey stand-in (tests/integration/digikey_standin.py) as a
// child process, driven over its HTTP control API. Header-only, for *_test.cc.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <string>

#include "digikey/token.h"
#include "net/http_client.h"

extern char** environ;

class StandinProcess {
 public:
  StandinProcess() {
    int in[2], out[2];
    if (pipe2(in, O_CLOEXEC) != 0 || pipe2(out, O_CLOEXEC) != 0) {
      ADD_FAILURE() << "pipe failed";
      return;
    }
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, in[0], 0);
    posix_spawn_file_actions_adddup2(&actions, out[1], 1);
    std::string script = std::string(ORVANE_SOURCE_DIR) + "/tests/integration/digikey_standin.py";
    const char* argv[] = {"python3", script.c_str(), "--port", "0", "--stdin-lifeline", nullptr};
    int rc = posix_spawnp(&pid_, "python3", &actions, nullptr, const_cast<char**>(argv), environ);
    posix_spawn_file_actions_destroy(&actions);
    close(in[0]);
    close(out[1]);
    lifeline_ = in[1];
    if (rc != 0) {
      pid_ = -1;
      close(out[0]);
      ADD_FAILURE() << "cannot start python3: " << rc;
      return;
    }
    // The first line is the port; the stand-in may take a moment to import.
    std::string line;
    pollfd pfd{out[0], POLLIN, 0};
    while (line.find('\n') == std::string::npos && poll(&pfd, 1, 20000) > 0) {
      char buf[64];
      ssize_t n = read(out[0], buf, sizeof buf);
      if (n <= 0) break;
      line.append(buf, n);
    }
    close(out[0]);
    if (line.find('\n') == std::string::npos) {
      ADD_FAILURE() << "the stand-in printed no port: " << line;
      return;
    }
    origin_ = "http://127.0.0.1:" + line.substr(0, line.find('\n'));
  }

  ~StandinProcess() {
    if (lifeline_ >= 0) close(lifeline_);
    if (pid_ > 0) {
      kill(pid_, SIGTERM);
      int status;
      waitpid(pid_, &status, 0);
    }
  }

  StandinProcess(const StandinProcess&) = delete;
  StandinProcess& operator=(const StandinProcess&) = delete;

  const std::string& origin() const { return origin_; }

  /// POST /__standin/<what> with a JSON body; fails the test unless it answers 200.
  void control(const std::string& what, const nlohmann::json& body = nlohmann::json::object()) {
    auto response = http_send({.method = "POST", .url = origin_ + "/__standin/" + what, .body = body.dump()});
    ASSERT_TRUE(response) << response.error();
    ASSERT_EQ(response->status, 200) << what << ": " << response->body;
  }

  /// The recorded requests, optionally of one endpoint ("token", "search", "details").
  nlohmann::json requests(const std::string& endpoint = "") {
    auto response = http_send({.url = origin_ + "/__standin/requests"});
    if (!response || response->status != 200) {
      ADD_FAILURE() << "cannot read the recorded requests";
      return nlohmann::json::array();
    }
    nlohmann::json out = nlohmann::json::array();
    for (auto& r : nlohmann::json::parse(response->body))
      if (endpoint.empty() || r["endpoint"] == endpoint) out.push_back(r);
    return out;
  }

 private:
  pid_t pid_ = -1;
  int lifeline_ = -1;
  std::string origin_;
};

/// A suite sharing one stand-in, pointed to by DIGIKEY_API_ORIGIN; each test starts
/// with it reset and with no cached token.
class StandinSuite : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    standin = new StandinProcess();
    setenv("DIGIKEY_API_ORIGIN", standin->origin().c_str(), 1);
  }
  static void TearDownTestSuite() {
    delete standin;
    standin = nullptr;
    unsetenv("DIGIKEY_API_ORIGIN");
  }
  void SetUp() override {
    ASSERT_FALSE(standin->origin().empty());
    standin->control("reset");
    clear_access_token_cache();
  }

  static inline StandinProcess* standin = nullptr;
};
