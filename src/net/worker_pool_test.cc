#include "net/worker_pool.h"

#include <atomic>
#include <future>
#include <set>

#include <gtest/gtest.h>

TEST(WorkerPool, RunsJobsConcurrentlyAndFinishesPostedJobsBeforeJoining) {
  std::atomic<int> done{0};
  std::promise<void> a, b;  // outlive the pool, whose jobs use them
  {
    WorkerPool pool(2);
    // Two jobs that each wait for the other can only both finish on two threads.
    auto fa = a.get_future().share(), fb = b.get_future().share();
    pool.post([&, fb] { a.set_value(); fb.wait(); ++done; });
    pool.post([&, fa] { b.set_value(); fa.wait(); ++done; });
    for (int i = 0; i < 50; ++i) pool.post([&] { ++done; });
    pool.post([] { throw 1; });  // a throwing job takes nothing down
  }
  EXPECT_EQ(done.load(), 52);
}
