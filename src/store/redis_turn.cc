#include "store/redis_turn.h"

#include <cstdio>
#include <random>
#include <thread>

namespace {

// Deletes the lock only while it is still ours: after a lock's life another instance may hold it.
constexpr const char* RELEASE_SCRIPT =
    "if redis.call('GET', KEYS[1]) == ARGV[1] then return redis.call('DEL', KEYS[1]) end return 0";

}  // namespace

const std::string& instance_id() {
  static const std::string id = [] {
    std::random_device random;
    char text[17];
    std::snprintf(text, sizeof text, "%08x%08x", random(), random());
    return std::string(text);
  }();
  return id;
}

bool await_turn(RedisLink& link, const std::string& lock_key, const std::function<bool()>& ready) {
  const auto deadline = std::chrono::steady_clock::now() + TURN_LIFE;
  while (true) {
    auto took = redis_command(link, {"SET", lock_key, instance_id(), "NX", "PX", std::to_string(TURN_LIFE.count())});
    if (!took) return false;
    if (took->kind == RedisReply::Kind::text) {
      // The holder before us may have finished between the caller's last look and our lock.
      if (!ready()) return false;
      end_turn(link, lock_key);
      return true;
    }
    std::this_thread::sleep_for(TURN_POLL);
    if (ready()) return true;
    if (std::chrono::steady_clock::now() >= deadline) return false;
  }
}

void end_turn(RedisLink& link, const std::string& lock_key) {
  (void)redis_command(link, {"EVAL", RELEASE_SCRIPT, "1", lock_key, instance_id()});
}
