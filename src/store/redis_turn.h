#pragma once
// Short locks in Redis on work that any instance could do (a token request, a DigiKey call for one
// key), so that one instance does it while the others wait and read its result.
#include <chrono>
#include <functional>
#include <string>
#include <utility>

#include "store/redis_client.h"

/// A lock's life: a holder that died frees the work by then, and waiters give up waiting.
inline constexpr std::chrono::milliseconds TURN_LIFE{10000};
inline constexpr std::chrono::milliseconds TURN_POLL{20};

/// Tells this process's locks from those of other instances.
const std::string& instance_id();

/// Waits while another instance holds `lock_key`, true as soon as `ready` finds its result. False
/// when the caller should do the work itself: it holds the lock now (to be given back with
/// end_turn), or Redis cannot be asked, or the holder kept it for a whole lock's life.
bool await_turn(RedisLink& link, const std::string& lock_key, const std::function<bool()>& ready);

/// Gives the lock back if this process holds it.
void end_turn(RedisLink& link, const std::string& lock_key);

/// The lock after await_turn said to do the work, given back when this goes, however the work ends.
class HeldTurn {
 public:
  HeldTurn(RedisLink& link, std::string lock_key) : link_(link), lock_key_(std::move(lock_key)) {}
  HeldTurn(const HeldTurn&) = delete;
  HeldTurn& operator=(const HeldTurn&) = delete;
  ~HeldTurn() { end_turn(link_, lock_key_); }

 private:
  RedisLink& link_;
  std::string lock_key_;
};
