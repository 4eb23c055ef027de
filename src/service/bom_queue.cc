#include "service/bom_queue.h"

#include <condition_variable>
#include <deque>
#include <mutex>
#include <optional>
#include <set>
#include <thread>
#include <vector>

using Clock = std::chrono::steady_clock;

namespace {

// How often waiters are looked at while some wait: their clients may go, their time may run out.
constexpr std::chrono::milliseconds TURN{250};

struct Waiting {
  BomWaiter waiter;
  Clock::time_point arrived;
  std::optional<std::size_t> last_told;
};

}  // namespace

struct BomQueueState {
  std::mutex lock;
  std::condition_variable wake;
  std::deque<Waiting> waiting;
  std::set<std::string> running;  // the addresses whose BOM is on a driver
  bool changed = false;           // a BOM came or finished since the last turn
  bool closing = false;
  WorkerPool* drivers = nullptr;
  unsigned at_once = 1;
  std::chrono::milliseconds max_wait{0};
  std::thread keeper;
};

namespace {

void finished(BomQueueState& s, const std::string& address) {
  {
    std::lock_guard hold(s.lock);
    s.running.erase(address);
    s.changed = true;
  }
  s.wake.notify_all();
}

// One look at the waiters, under the lock: what to do about each is collected into `actions`, to be
// done once the lock is let go.
void turn(const std::shared_ptr<BomQueueState>& state, std::vector<std::function<void()>>& actions) {
  BomQueueState& s = *state;
  for (auto it = s.waiting.begin(); it != s.waiting.end();) {
    if (!it->waiter.gone || !it->waiter.gone()) {
      ++it;
      continue;
    }
    if (it->waiter.left) actions.push_back(std::move(it->waiter.left));
    it = s.waiting.erase(it);
  }
  for (auto it = s.waiting.begin(); it != s.waiting.end() && s.running.size() < s.at_once;) {
    if (s.running.contains(it->waiter.address)) {
      ++it;
      continue;
    }
    s.running.insert(it->waiter.address);
    s.drivers->post([state, job = std::move(it->waiter.job), address = it->waiter.address] {
      try {
        job();
      } catch (...) {
      }
      finished(*state, address);
    });
    it = s.waiting.erase(it);
  }
  const Clock::time_point now = Clock::now();
  std::size_t ahead = s.running.size();
  for (auto it = s.waiting.begin(); it != s.waiting.end();) {
    BomWaiter& w = it->waiter;
    if (w.busy && now - it->arrived >= s.max_wait) {
      actions.push_back([busy = std::move(w.busy), ahead] { busy(ahead); });
      it = s.waiting.erase(it);
      continue;
    }
    if (w.told && it->last_told != ahead) {
      actions.push_back([told = w.told, ahead] { told(ahead); });
      it->last_told = ahead;
    }
    ++ahead;
    ++it;
  }
}

void keep(const std::shared_ptr<BomQueueState>& state) {
  BomQueueState& s = *state;
  std::unique_lock lock(s.lock);
  while (!s.closing) {
    std::vector<std::function<void()>> actions;
    turn(state, actions);
    lock.unlock();
    for (auto& action : actions) {
      try {
        action();
      } catch (...) {
      }
    }
    actions.clear();  // what they hold (answers, writers) goes outside the lock
    lock.lock();
    auto woken = [&s] { return s.closing || s.changed; };
    if (s.waiting.empty())
      s.wake.wait(lock, woken);
    else
      s.wake.wait_for(lock, TURN, woken);
    s.changed = false;
  }
}

}  // namespace

BomQueue::BomQueue(WorkerPool& drivers, unsigned at_once, std::chrono::milliseconds max_wait)
    : state_(std::make_shared<BomQueueState>()) {
  state_->drivers = &drivers;
  state_->at_once = at_once == 0 ? 1 : at_once;
  state_->max_wait = max_wait;
  state_->keeper = std::thread([state = state_] { keep(state); });
}

BomQueue::~BomQueue() {
  {
    std::lock_guard hold(state_->lock);
    state_->closing = true;
  }
  state_->wake.notify_all();
  state_->keeper.join();
  std::deque<Waiting> dropped;
  std::lock_guard hold(state_->lock);
  dropped.swap(state_->waiting);
}

void BomQueue::add(BomWaiter waiter) {
  {
    std::lock_guard hold(state_->lock);
    state_->waiting.push_back(Waiting{std::move(waiter), Clock::now(), std::nullopt});
    state_->changed = true;
  }
  state_->wake.notify_all();
}

std::string busy_message(std::size_t ahead) {
  return "busy: " + std::to_string(ahead) + " BOMs ahead; retry in a minute";
}
