#pragma once
// DigiKey's quota belongs to the application, not to one instance: the calls of every instance are
// counted together in Redis, per minute and per UTC day, and a 429 seen by one stops them all.
#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "base/result.h"
#include "digikey/client.h"
#include "store/redis_client.h"
#include "store/store.h"

/// DigiKey's per-minute allowance of one application.
inline constexpr uint64_t CALLS_PER_MINUTE = 120;

struct SharedCall {
  std::optional<std::chrono::seconds> wait;  // set when the call must not go: until it may
  uint64_t calls_today = 0;                  // of every instance, this call included when it goes
};

/// Counts a DigiKey call of application `app` about to go, unless the instances are stopped after a
/// 429 or have made CALLS_PER_MINUTE calls this minute. Fails when Redis cannot be asked.
Result<SharedCall> take_shared_call(RedisLink& link, const std::string& app, WallTime now);

/// Stops every instance's calls for `wait` (a 429's Retry-After); a longer stop already set stays.
Result<Ok> stop_shared_calls(RedisLink& link, const std::string& app, std::chrono::seconds wait);

/// The hooks through which a DigiKey client counts its calls with the other instances of `app`.
SharedQuota redis_shared_quota(std::shared_ptr<RedisLink> link, std::string app, WallNow now = wall_now);
