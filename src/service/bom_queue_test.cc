#include "service/bom_queue.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <map>
#include <mutex>
#include <vector>

#include <gtest/gtest.h>

namespace {

using namespace std::chrono_literals;

// BOMs that run until the test lets them finish, and what the queue told each.
struct Bench {
  std::mutex lock;
  std::condition_variable changed;
  std::vector<std::string> started;                // names, in the order their jobs began
  std::map<std::string, bool> may_finish;
  std::map<std::string, std::vector<std::size_t>> told;
  std::map<std::string, std::size_t> busy;         // name: how many were ahead when it was refused
  std::vector<std::string> left;
  std::map<std::string, std::shared_ptr<std::atomic<bool>>> gone;

  BomWaiter waiter(const std::string& name, const std::string& address, bool refusable = false) {
    auto client_gone = std::make_shared<std::atomic<bool>>(false);
    {
      std::lock_guard hold(lock);
      gone[name] = client_gone;
    }
    BomWaiter w{.address = address,
                .gone = [client_gone] { return client_gone->load(); },
                .left = [this, name] { note([&] { left.push_back(name); }); },
                .told = [this, name](std::size_t ahead) { note([&] { told[name].push_back(ahead); }); },
                .job = [this, name] {
                  note([&] { started.push_back(name); });
                  std::unique_lock hold(lock);
                  changed.wait(hold, [&] { return may_finish[name]; });
                }};
    if (refusable) w.busy = [this, name](std::size_t ahead) { note([&] { busy[name] = ahead; }); };
    return w;
  }
  template <class F>
  void note(F f) {
    {
      std::lock_guard hold(lock);
      f();
    }
    changed.notify_all();
  }
  void finish(const std::string& name) { note([&] { may_finish[name] = true; }); }
  // Waits (ten seconds at most) until `done` holds; its value then.
  template <class F>
  bool wait_for(F done) {
    std::unique_lock hold(lock);
    return changed.wait_for(hold, 10s, done);
  }
  std::vector<std::string> started_now() {
    std::lock_guard hold(lock);
    return started;
  }
};

}  // namespace

TEST(BomQueue, RunsAFewAtOnceAndOnePerAddressTellingTheRestTheirPlace) {
  Bench bench;
  WorkerPool drivers(2);
  BomQueue queue(drivers, 2, 60s);
  queue.add(bench.waiter("a1", "10.0.0.1"));
  queue.add(bench.waiter("a2", "10.0.0.1"));
  queue.add(bench.waiter("b1", "10.0.0.2"));
  queue.add(bench.waiter("c1", "10.0.0.3"));
  ASSERT_TRUE(bench.wait_for([&] { return bench.started.size() == 2 && bench.told.size() == 2; }));
  // a2 waits behind its own address's BOM although c1 came later; c1 waits for a driver. Each is told
  // the BOMs ahead of it, running ones included.
  EXPECT_EQ(bench.started_now(), (std::vector<std::string>{"a1", "b1"}));
  ASSERT_TRUE(bench.wait_for([&] { return bench.told["a2"].back() == 2 && bench.told["c1"].back() == 3; }));

  bench.finish("b1");
  // The driver b1 leaves goes to c1: a2 still may not run beside a1.
  ASSERT_TRUE(bench.wait_for([&] { return bench.started.size() == 3; }));
  EXPECT_EQ(bench.started_now().back(), "c1");
  bench.finish("a1");
  ASSERT_TRUE(bench.wait_for([&] { return bench.started.size() == 4; }));
  EXPECT_EQ(bench.started_now().back(), "a2");
  bench.finish("c1");
  bench.finish("a2");
}

TEST(BomQueue, AWaiterWhoseClientHasGoneNeverStarts) {
  Bench bench;
  WorkerPool drivers(1);
  BomQueue queue(drivers, 1, 60s);
  queue.add(bench.waiter("running", "10.0.0.1"));
  queue.add(bench.waiter("abandoned", "10.0.0.2"));
  queue.add(bench.waiter("patient", "10.0.0.3"));
  ASSERT_TRUE(bench.wait_for([&] { return bench.told.size() == 2; }));
  *bench.gone["abandoned"] = true;
  ASSERT_TRUE(bench.wait_for([&] { return !bench.left.empty(); }));
  // Its place goes to the one behind it.
  ASSERT_TRUE(bench.wait_for([&] { return bench.told["patient"].size() == 2; }));
  EXPECT_EQ(bench.told["patient"], (std::vector<std::size_t>{2, 1}));
  bench.finish("running");
  ASSERT_TRUE(bench.wait_for([&] { return bench.started.size() == 2; }));
  EXPECT_EQ(bench.started_now(), (std::vector<std::string>{"running", "patient"}));
  EXPECT_EQ(bench.left, std::vector<std::string>{"abandoned"});
  bench.finish("patient");
}

TEST(BomQueue, AWaiterThatCannotBeToldIsRefusedOnceItHasWaitedTooLong) {
  Bench bench;
  WorkerPool drivers(1);
  BomQueue queue(drivers, 1, 300ms);
  queue.add(bench.waiter("running", "10.0.0.1", true));
  queue.add(bench.waiter("refusable", "10.0.0.2", true));
  queue.add(bench.waiter("told", "10.0.0.3"));
  ASSERT_TRUE(bench.wait_for([&] { return !bench.busy.empty(); }));
  EXPECT_EQ(bench.busy, (std::map<std::string, std::size_t>{{"refusable", 1}}));
  bench.finish("running");
  ASSERT_TRUE(bench.wait_for([&] { return bench.started.size() == 2; }));
  EXPECT_EQ(bench.started_now(), (std::vector<std::string>{"running", "told"}));
  bench.finish("told");
}
