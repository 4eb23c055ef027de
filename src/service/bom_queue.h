#pragma once
// Where BOMs wait for a driver. A few run at once, at most one per client address, so no client takes
// every driver; the rest wait in arrival order, are told their place, and leave when their client does.
#include <chrono>
#include <cstddef>
#include <functional>
#include <memory>
#include <string>

#include "net/worker_pool.h"

/// One BOM waiting for a driver. Every function is called from the queue's own thread, never on the
/// serving loop, and must not wait.
struct BomWaiter {
  std::string address;                          // the client's; one BOM per address runs at a time
  std::function<bool()> gone;                   // true: the client has gone, the BOM is dropped unstarted
  std::function<void()> left;                   // set: called when it is dropped for that
  std::function<void(std::size_t ahead)> told;  // set: called when it must wait, and whenever its place moves
  std::function<void(std::size_t ahead)> busy;  // set: called instead of starting once it has waited too long
  std::function<void()> job;                    // the pricing, run on a driver
};

struct BomQueueState;  // in bom_queue.cc; shared with the jobs running on the drivers

class BomQueue {
 public:
  /// `drivers` runs the jobs, at most `at_once` of them at a time; a waiter with `busy` set waits at
  /// most `max_wait`.
  BomQueue(WorkerPool& drivers, unsigned at_once, std::chrono::milliseconds max_wait);
  /// Stops starting BOMs; those waiting are dropped (their answers let go), those running finish.
  ~BomQueue();
  BomQueue(const BomQueue&) = delete;
  BomQueue& operator=(const BomQueue&) = delete;

  void add(BomWaiter waiter);

 private:
  std::shared_ptr<BomQueueState> state_;
};

/// The refusal of a BOM that waited too long: "busy: N BOMs ahead; retry in a minute".
std::string busy_message(std::size_t ahead);
