#include "mcp/mcp_stdio.h"

#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>

#include "mcp/mcp_protocol.h"
#include "net/worker_pool.h"

using nlohmann::json;

namespace {

// The output: whole lines under one lock, so messages from several calls never interleave. Its own
// writer rather than the console's, because it must know when the client stops reading.
class Output {
 public:
  explicit Output(int fd) : fd_(fd) {}

  void send(const json& message) { send_text(mcp_text(message)); }

  void send_text(std::string line) {
    line += '\n';
    std::lock_guard hold(lock_);
    std::string_view rest = line;
    while (!gone_ && !rest.empty()) {
      ssize_t n = ::write(fd_, rest.data(), rest.size());
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) {
        gone_ = true;
        break;
      }
      rest.remove_prefix(static_cast<size_t>(n));
    }
  }

  bool gone() {
    std::lock_guard hold(lock_);
    return gone_;
  }

 private:
  int fd_;
  std::mutex lock_;
  bool gone_ = false;
};

struct CallState {
  std::atomic<bool> cancelled{false};
};

// The calls between their request and their answer, by id, and the pool that runs them.
class Calls {
 public:
  Calls(Output& out, const McpStdioLimits& limits) : out_(out), limits_(limits) {}

  // Waits for every call still running or queued; the caller stops adding first.
  ~Calls() {
    std::unique_lock hold(lock_);
    settled_.wait(hold, [this] { return outstanding_ == 0; });
    hold.unlock();
    pool_.reset();
  }

  void start(McpCall call) {
    const std::string key = mcp_text(call.id);
    auto state = std::make_shared<CallState>();
    {
      std::unique_lock hold(lock_);
      if (by_id_.contains(key)) {
        hold.unlock();
        out_.send(rpc_error(call.id, rpc::INVALID_REQUEST,
                            "Invalid Request: the id is already in use by a call in progress"));
        return;
      }
      // Back-pressure: with every thread busy and the queue full, reading waits for a call to end.
      settled_.wait(hold, [this] { return outstanding_ < limits_.running + limits_.queued; });
      by_id_[key] = state;
      ++outstanding_;
      if (!pool_) pool_ = std::make_unique<WorkerPool>(limits_.running);
    }
    pool_->post([this, key, state, call = std::move(call)] { run(key, *state, call); });
  }

  // A batch runs as one job, its messages in order, and is answered as one array once all are done.
  void start_batch(std::vector<McpOutcome> outcomes) {
    {
      std::unique_lock hold(lock_);
      settled_.wait(hold, [this] { return outstanding_ < limits_.running + limits_.queued; });
      ++outstanding_;
      if (!pool_) pool_ = std::make_unique<WorkerPool>(limits_.running);
    }
    pool_->post([this, outcomes = std::move(outcomes)]() mutable {
      std::vector<std::string> answers;
      for (McpOutcome& outcome : outcomes) {
        if (auto* reply = std::get_if<McpReply>(&outcome)) answers.push_back(mcp_text(reply->message));
        if (auto* cancel_one = std::get_if<McpCancel>(&outcome)) cancel(cancel_one->request_id);
        auto* call = std::get_if<McpCall>(&outcome);
        if (!call || out_.gone()) continue;
        std::optional<std::string> at_hand = call->at_hand ? call->at_hand() : std::nullopt;
        answers.push_back(at_hand ? std::move(*at_hand)
                                  : mcp_text(call->run([this](const json& m) { out_.send(m); },
                                                       [this] { return out_.gone(); })));
      }
      if (auto text = mcp_batch_text(answers)) out_.send_text(std::move(*text));
      std::lock_guard hold(lock_);
      --outstanding_;
      settled_.notify_all();
    });
  }

  void cancel(const json& request_id) {
    std::lock_guard hold(lock_);
    auto it = by_id_.find(mcp_text(request_id));
    if (it == by_id_.end()) return;  // answered already, or never asked
    it->second->cancelled = true;
    by_id_.erase(it);
  }

  void cancel_all() {
    std::lock_guard hold(lock_);
    for (auto& [key, state] : by_id_) state->cancelled = true;
    by_id_.clear();
  }

 private:
  void run(const std::string& key, CallState& state, const McpCall& call) {
    if (!state.cancelled && !out_.gone()) {
      McpNotify notify = [this, &state](const json& message) {
        if (!state.cancelled) out_.send(message);
      };
      McpCancelled cancelled = [this, &state] { return state.cancelled.load() || out_.gone(); };
      json answer = call.run(notify, cancelled);
      bool send = false;
      {
        std::lock_guard hold(lock_);
        auto it = by_id_.find(key);
        if (it != by_id_.end() && it->second.get() == &state) {
          by_id_.erase(it);
          send = true;
        }
      }
      if (send) out_.send(answer);
    }
    std::lock_guard hold(lock_);
    if (auto it = by_id_.find(key); it != by_id_.end() && it->second.get() == &state) by_id_.erase(it);
    --outstanding_;
    settled_.notify_all();
  }

  Output& out_;
  McpStdioLimits limits_;
  std::mutex lock_;
  std::condition_variable settled_;
  std::map<std::string, std::shared_ptr<CallState>> by_id_;
  unsigned outstanding_ = 0;
  std::unique_ptr<WorkerPool> pool_;
};

bool blank(std::string_view line) {
  return line.find_first_not_of(" \t\r") == std::string_view::npos;
}

}  // namespace

Result<Ok> serve_mcp_stdio(const McpTools& tools, int in_fd, int out_fd, const McpStdioLimits& limits) {
  Output out(out_fd);
  McpSession session;
  Result<Ok> outcome = Ok{};
  {
    Calls calls(out, limits);
    auto handle = [&](std::string_view line) {
      if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
      if (blank(line)) return;
      auto read = read_mcp_message(line);
      if (auto* refused = std::get_if<McpReply>(&read)) return out.send(refused->message);
      const json& message = std::get<json>(read);
      // The version initialize settled decides: batches only under 2025-03-26.
      if (message.is_array() && !message.empty() && session.initialized && mcp_batches_allowed(session.version))
        return calls.start_batch(handle_mcp_batch(session, tools, message));
      McpOutcome result = handle_mcp_json(session, tools, message);
      if (auto* reply = std::get_if<McpReply>(&result)) {
        out.send(reply->message);
      } else if (auto* call = std::get_if<McpCall>(&result)) {
        if (call->at_hand)
          if (auto answer = call->at_hand()) return out.send_text(std::move(*answer));
        calls.start(std::move(*call));
      } else if (auto* cancel = std::get_if<McpCancel>(&result)) {
        calls.cancel(cancel->request_id);
      }
    };

    std::string line;
    bool skipping = false;  // inside a line over the limit, which is dropped as it comes
    char buffer[64 * 1024];
    while (!out.gone()) {
      ssize_t n = ::read(in_fd, buffer, sizeof buffer);
      if (n < 0 && errno == EINTR) continue;
      if (n < 0) {
        outcome = std::unexpected(std::string("read standard input: ") + std::strerror(errno));
        break;
      }
      if (n == 0) break;
      std::string_view chunk(buffer, static_cast<size_t>(n));
      while (!chunk.empty()) {
        const size_t end = chunk.find('\n');
        std::string_view piece = chunk.substr(0, end);
        if (!skipping && line.size() + piece.size() > MCP_MAX_MESSAGE_BYTES) {
          skipping = true;
          line.clear();
          line.shrink_to_fit();
        }
        if (!skipping) line.append(piece);
        if (end == std::string_view::npos) break;
        chunk.remove_prefix(end + 1);
        if (skipping)
          out.send(oversized_message_error());
        else
          handle(line);
        skipping = false;
        line.clear();
      }
    }
    // The last message may end without a line break.
    if (skipping)
      out.send(oversized_message_error());
    else if (!out.gone())
      handle(line);
    if (out.gone()) calls.cancel_all();
  }
  return outcome;
}
