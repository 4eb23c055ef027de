#include "net/worker_pool.h"

#include "base/decimal.h"

WorkerPool::WorkerPool(unsigned threads) {
  if (threads == 0) threads = 1;
  threads_.reserve(threads);
  for (unsigned i = 0; i < threads; ++i) threads_.emplace_back([this] { work(); });
}

WorkerPool::~WorkerPool() {
  {
    std::lock_guard hold(lock_);
    closing_ = true;
  }
  wake_.notify_all();
  for (auto& t : threads_) t.join();
}

void WorkerPool::post(std::function<void()> job) {
  {
    std::lock_guard hold(lock_);
    jobs_.push_back(std::move(job));
  }
  wake_.notify_one();
}

void WorkerPool::work() {
  for (;;) {
    std::function<void()> job;
    {
      std::unique_lock hold(lock_);
      wake_.wait(hold, [this] { return closing_ || !jobs_.empty(); });
      if (jobs_.empty()) return;  // closing, and nothing left to do
      job = std::move(jobs_.front());
      jobs_.pop_front();
    }
    // A job that throws must not take the worker (and the process) with it.
    try {
      job();
    } catch (...) {
    }
  }
}

Result<unsigned> upstream_threads(const std::optional<std::string>& setting) {
  if (!setting) return 4u;
  auto n = read_decimal(*setting, 64);
  if (!n || *n < 1)
    return std::unexpected("ORVANE_UPSTREAM_THREADS must be a whole number from 1 to 64 (got '" + *setting + "')");
  return static_cast<unsigned>(*n);
}
