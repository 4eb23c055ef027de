#include "store/redis_quota.h"

#include <algorithm>
#include <memory>
#include <mutex>

namespace {

using std::chrono::seconds;

// {0, ms left, calls today} while stopped; {1, 0, calls today} when the minute is used up; {2, 0, calls
// today} when counted.
constexpr const char* TAKE_SCRIPT = R"(
local today = tonumber(redis.call('GET', KEYS[2]) or '0')
local stopped = redis.call('PTTL', KEYS[3])
if stopped > 0 then return {0, stopped, today} end
if tonumber(redis.call('GET', KEYS[1]) or '0') >= tonumber(ARGV[1]) then return {1, 0, today} end
redis.call('INCR', KEYS[1])
redis.call('EXPIRE', KEYS[1], 120)
today = redis.call('INCR', KEYS[2])
redis.call('EXPIRE', KEYS[2], 172800)
return {2, 0, today})";

constexpr const char* STOP_SCRIPT = R"(
if redis.call('PTTL', KEYS[1]) < tonumber(ARGV[1]) then redis.call('SET', KEYS[1], '1', 'PX', ARGV[1]) end
return 1)";

std::string key(const std::string& app, const std::string& what) {
  return std::string(REDIS_PREFIX) + what + ":" + app;
}

int64_t epoch_seconds(WallTime now) { return std::chrono::floor<seconds>(now.time_since_epoch()).count(); }

std::string day_key(const std::string& app, WallTime now) {
  return key(app, "calls:day") + ":" + std::to_string(epoch_seconds(now) / 86400);
}

}  // namespace

Result<SharedCall> take_shared_call(RedisLink& link, const std::string& app, WallTime now) {
  const int64_t t = epoch_seconds(now);
  auto got = redis_command(link, {"EVAL", TAKE_SCRIPT, "3", key(app, "calls:minute") + ":" + std::to_string(t / 60),
                                  day_key(app, now), key(app, "stopped"), std::to_string(CALLS_PER_MINUTE)});
  if (!got) return std::unexpected(got.error());
  if (got->items.size() != 3) return std::unexpected("unexpected answer to the quota script");
  const long long verdict = got->items[0].integer, ms_left = got->items[1].integer;
  SharedCall call{.calls_today = static_cast<uint64_t>(std::max(0LL, got->items[2].integer))};
  if (verdict == 0) call.wait = std::chrono::ceil<seconds>(std::chrono::milliseconds(ms_left));
  if (verdict == 1) call.wait = seconds(60 - t % 60);
  return call;
}

Result<Ok> stop_shared_calls(RedisLink& link, const std::string& app, seconds wait) {
  auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(wait).count();
  if (ms <= 0) return Ok{};
  auto got = redis_command(link, {"EVAL", STOP_SCRIPT, "1", key(app, "stopped"), std::to_string(ms)});
  if (!got) return std::unexpected(got.error());
  return Ok{};
}

SharedQuota redis_shared_quota(std::shared_ptr<RedisLink> link, std::string app, WallNow now) {
  // The shared count as this process last saw it, for reports that must not wait on Redis.
  struct Seen {
    std::mutex lock;
    int64_t day = -1;
    uint64_t calls = 0;
  };
  auto seen = std::make_shared<Seen>();
  auto day_of = [](WallTime t) { return epoch_seconds(t) / 86400; };
  return SharedQuota{
      .take_call = [=]() -> std::optional<seconds> {
        const WallTime t = now();
        auto call = take_shared_call(*link, app, t);
        if (!call) return std::nullopt;
        std::lock_guard hold(seen->lock);
        seen->day = day_of(t);
        seen->calls = call->calls_today;
        return call->wait;
      },
      .stop = [=](seconds wait) { (void)stop_shared_calls(*link, app, wait); },
      .calls_today = [=]() -> std::optional<uint64_t> {
        if (!redis_up(*link)) return std::nullopt;
        std::lock_guard hold(seen->lock);
        if (seen->day != day_of(now())) return std::nullopt;
        return seen->calls;
      },
  };
}
