#pragma once
// A few threads for work that waits on something other than a socket (a DigiKey
// call, a backend call, a child process), so the serving loop never does.
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "base/result.h"

class WorkerPool {
 public:
  /// Starts `threads` workers (at least one).
  explicit WorkerPool(unsigned threads);
  /// Finishes the jobs already posted, then joins the workers.
  ~WorkerPool();
  WorkerPool(const WorkerPool&) = delete;
  WorkerPool& operator=(const WorkerPool&) = delete;

  /// Queues a job; jobs start in the order posted.
  void post(std::function<void()> job);

 private:
  void work();

  std::mutex lock_;
  std::condition_variable wake_;
  std::deque<std::function<void()>> jobs_;
  bool closing_ = false;
  std::vector<std::thread> threads_;
};

/// The worker count from ORVANE_UPSTREAM_THREADS (its text, if set): 1 to 64, 4 when unset.
Result<unsigned> upstream_threads(const std::optional<std::string>& setting);
