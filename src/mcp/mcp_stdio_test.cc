#include "mcp/mcp_stdio.h"

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <atomic>
#include <csignal>
#include <set>
#include <chrono>
#include <condition_variable>
#include <thread>

#include <gtest/gtest.h>

#include "mcp/mcp_fake_tools.h"
#include "mcp/mcp_protocol.h"

using nlohmann::json;

namespace {

const std::string INITIALIZE =
    R"({"jsonrpc":"2.0","id":0,"method":"initialize","params":{"protocolVersion":"2025-11-25","capabilities":{},)"
    R"("clientInfo":{"name":"test","version":"1"}}})";

// A BOM tool that holds each call until the test lets it go or the call is cancelled.
struct Gate {
  std::mutex lock;
  std::condition_variable changed;
  bool open = false;
  int running = 0, most_running = 0, cancelled_seen = 0;

  Result<McpAnswer> hold(const BomProgress& progress, const std::function<bool()>& cancelled, bool chatty) {
    std::unique_lock l(lock);
    most_running = std::max(most_running, ++running);
    changed.notify_all();
    uint64_t step = 0;
    while (!open && !cancelled()) {
      l.unlock();
      if (chatty) progress(++step, 1000000);
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
      l.lock();
    }
    --running;
    if (cancelled()) ++cancelled_seen;
    changed.notify_all();
    return McpAnswer{{{"lines", json::array()}, {"totals", {{"lines", 0}, {"priced", 0}}}}, ""};
  }
  void release() {
    std::lock_guard l(lock);
    open = true;
  }
  template <class Pred>
  void wait_for(Pred pred) {
    std::unique_lock l(lock);
    ASSERT_TRUE(changed.wait_for(l, std::chrono::seconds(30), pred)) << "the tool never got there";
  }
};

// The server on a thread, with pipes for its standard input and output.
class StdioServer {
 public:
  explicit StdioServer(McpStdioLimits limits = {}, bool chatty = false) {
    std::signal(SIGPIPE, SIG_IGN);  // as start-up has it: a reader that went away is an error, not a signal
    tools_ = fake_tools(log_);
    tools_.bom = [this, chatty](const json&, const BomProgress& progress, const std::function<bool()>& cancelled) {
      return gate.hold(progress, cancelled, chatty);
    };
    int in[2], out[2];
    EXPECT_EQ(pipe(in), 0);
    EXPECT_EQ(pipe(out), 0);
    to_server_ = in[1];
    from_server_ = out[0];
    server_in_ = in[0];
    server_out_ = out[1];
    thread_ = std::thread([this, limits] {
      outcome_ = serve_mcp_stdio(tools_, server_in_, server_out_, limits);
      ::close(server_out_);
      server_out_ = -1;
    });
  }
  ~StdioServer() {
    close_input();
    gate.release();
    close_output();
    thread_.join();
    ::close(server_in_);
  }

  void write(std::string_view text) {
    while (!text.empty()) {
      ssize_t n = ::write(to_server_, text.data(), text.size());
      ASSERT_GT(n, 0);
      text.remove_prefix(static_cast<size_t>(n));
    }
  }
  void send(const json& message) { write(message.dump() + "\n"); }
  void close_input() {
    if (to_server_ >= 0) ::close(to_server_);
    to_server_ = -1;
  }
  void close_output() {
    if (from_server_ >= 0) ::close(from_server_);
    from_server_ = -1;
  }

  // The next line the server wrote; nothing once it closed its output. Waits at most 30 s so a
  // fault shows as a failure rather than a hung test.
  std::optional<json> next() {
    for (;;) {
      if (auto end = buffer_.find('\n'); end != std::string::npos) {
        std::string line = buffer_.substr(0, end);
        buffer_.erase(0, end + 1);
        return json::parse(line);  // throws, failing the test, on anything that is not JSON
      }
      pollfd p{from_server_, POLLIN, 0};
      if (::poll(&p, 1, 30000) != 1) {
        ADD_FAILURE() << "no output from the server";
        return std::nullopt;
      }
      char chunk[65536];
      ssize_t n = ::read(from_server_, chunk, sizeof chunk);
      if (n <= 0) {
        EXPECT_TRUE(buffer_.empty()) << "a line without its line break: " << buffer_;
        return std::nullopt;
      }
      buffer_.append(chunk, static_cast<size_t>(n));
    }
  }
  // Everything until the server ends.
  std::vector<json> rest() {
    std::vector<json> out;
    while (auto m = next()) out.push_back(*m);
    return out;
  }
  void initialize() {
    write(INITIALIZE + "\n" + R"({"jsonrpc":"2.0","method":"notifications/initialized"})" + "\n");
    auto reply = next();
    ASSERT_TRUE(reply);
    ASSERT_EQ((*reply)["result"]["protocolVersion"], "2025-11-25");
  }
  Result<Ok> finish() {
    close_input();
    thread_.join();
    thread_ = std::thread([] {});
    return outcome_;
  }

  Gate gate;
  FakeToolLog log_;

 private:
  McpTools tools_;
  int to_server_ = -1, from_server_ = -1, server_in_ = -1, server_out_ = -1;
  std::string buffer_;
  std::thread thread_;
  Result<Ok> outcome_ = Ok{};
};

json call_tool(const json& id, const std::string& tool, json arguments) {
  return {{"jsonrpc", "2.0"}, {"id", id}, {"method", "tools/call"}, {"params", {{"name", tool}, {"arguments", arguments}}}};
}

json ping(const json& id) { return {{"jsonrpc", "2.0"}, {"id", id}, {"method", "ping"}}; }

TEST(McpStdio, AnswersEachLineInTurnAndEndsWithItsInput) {
  StdioServer server;
  server.initialize();
  server.write("\n  \r\n");  // blank lines are no messages
  server.write(R"({"jsonrpc":"2.0","id":1,"method":"tools/list"})" "\r\n");
  auto list = server.next();
  ASSERT_TRUE(list);
  EXPECT_EQ((*list)["id"], 1);
  EXPECT_EQ((*list)["result"]["tools"].size(), 5u);
  server.send(call_tool(2, "search_parts", {{"keyword", "lm358"}}));
  auto found = server.next();
  ASSERT_TRUE(found);
  EXPECT_EQ((*found)["id"], 2);
  EXPECT_EQ((*found)["result"]["structuredContent"]["query"], "lm358");
  // The last message may come without a line break.
  server.write(ping(3).dump());
  EXPECT_TRUE(server.finish());
  auto rest = server.rest();
  ASSERT_EQ(rest.size(), 1u);
  EXPECT_EQ(rest[0], json::parse(R"({"id":3,"jsonrpc":"2.0","result":{}})"));
}

TEST(McpStdio, ALineTooLongOrNotJsonIsRefusedAndTheNextOneAnswered) {
  StdioServer server;
  server.initialize();
  // Written while the server reads, as a client would; the line is never kept whole.
  std::thread writer([&] {
    server.write(R"({"jsonrpc":"2.0","id":1,"method":"ping","params":{"pad":")");
    std::string block(1 << 20, 'x');
    for (int i = 0; i < 5; ++i) server.write(block);
    server.write("\"}}\n{not json\n");
    server.send(ping(2));
  });
  auto oversized = server.next();
  auto malformed = server.next();
  auto pong = server.next();
  writer.join();
  ASSERT_TRUE(oversized && malformed && pong);
  EXPECT_EQ(*oversized, oversized_message_error());
  EXPECT_EQ((*malformed)["error"]["code"], rpc::PARSE_ERROR);
  EXPECT_TRUE((*malformed)["id"].is_null());
  EXPECT_EQ((*pong)["id"], 2);
  EXPECT_TRUE(server.finish());
}

TEST(McpStdio, ACancelledCallIsNeverAnswered) {
  StdioServer server;
  server.initialize();
  server.send(call_tool(9, "price_bom", {{"csv", "MPN,Qty\nX,1\n"}}));
  server.gate.wait_for([&] { return server.gate.running == 1; });
  server.send({{"jsonrpc", "2.0"}, {"method", "notifications/cancelled"}, {"params", {{"requestId", 9}}}});
  server.gate.wait_for([&] { return server.gate.cancelled_seen == 1; });
  server.send(ping(10));
  EXPECT_TRUE(server.finish());
  auto rest = server.rest();
  ASSERT_EQ(rest.size(), 1u);
  EXPECT_EQ(rest[0]["id"], 10);
}

TEST(McpStdio, ProgressNotificationsComeBeforeTheAnswer) {
  StdioServer server({}, true);
  server.initialize();
  json call = call_tool("b", "price_bom", {{"lines", {{{"part", "X"}, {"quantity", 1}}}}});
  call["params"]["_meta"] = {{"progressToken", 42}};
  server.send(call);
  auto first = server.next();
  ASSERT_TRUE(first);
  EXPECT_EQ((*first)["method"], "notifications/progress");
  EXPECT_EQ((*first)["params"]["progressToken"], 42);
  server.gate.release();
  uint64_t last = (*first)["params"]["progress"];
  for (;;) {
    auto m = server.next();
    ASSERT_TRUE(m);
    if (m->contains("id")) {
      EXPECT_EQ((*m)["id"], "b");
      EXPECT_TRUE((*m)["result"].contains("structuredContent"));
      break;
    }
    EXPECT_GT((*m)["params"]["progress"].get<uint64_t>(), last);
    last = (*m)["params"]["progress"];
  }
  EXPECT_TRUE(server.finish());
}

TEST(McpStdio, CallsStillRunningAtTheEndOfInputAreAnswered) {
  StdioServer server;
  server.initialize();
  server.send(call_tool(5, "price_bom", {{"csv", "x"}}));
  server.gate.wait_for([&] { return server.gate.running == 1; });
  // A second call with the id of one in progress is refused; the first goes on.
  server.send(call_tool(5, "price_bom", {{"csv", "x"}}));
  auto refused = server.next();
  ASSERT_TRUE(refused);
  EXPECT_EQ((*refused)["error"]["code"], rpc::INVALID_REQUEST);
  EXPECT_EQ((*refused)["id"], 5);
  server.close_input();
  server.gate.release();
  auto rest = server.rest();
  ASSERT_EQ(rest.size(), 1u);
  EXPECT_EQ(rest[0]["id"], 5);
  EXPECT_TRUE(rest[0]["result"].contains("structuredContent"));
}

TEST(McpStdio, RunsAtMostTheLimitOfCallsAtOnce) {
  StdioServer server({.running = 2, .queued = 8});
  server.initialize();
  for (int id = 1; id <= 5; ++id) server.send(call_tool(id, "price_bom", {{"csv", "x"}}));
  server.gate.wait_for([&] { return server.gate.running == 2; });
  server.send(ping("p"));  // reading goes on while the calls wait
  auto pong = server.next();
  ASSERT_TRUE(pong);
  EXPECT_EQ((*pong)["id"], "p");
  server.gate.release();
  EXPECT_TRUE(server.finish());
  std::set<int> answered;
  for (const json& m : server.rest()) answered.insert(m["id"].get<int>());
  EXPECT_EQ(answered, (std::set<int>{1, 2, 3, 4, 5}));
  EXPECT_EQ(server.gate.most_running, 2);
}

TEST(McpStdio, AClientThatStopsReadingCancelsTheCalls) {
  StdioServer server({}, true);
  server.initialize();
  json call = call_tool(1, "price_bom", {{"csv", "x"}});
  call["params"]["_meta"] = {{"progressToken", "t"}};
  server.send(call);
  server.gate.wait_for([&] { return server.gate.running == 1; });
  server.close_output();
  // The next progress notification finds no reader, and the call learns it is cancelled.
  server.gate.wait_for([&] { return server.gate.cancelled_seen == 1; });
  EXPECT_TRUE(server.finish());
}

}  // namespace
