#include "store/redis_store.h"

#include "base/decimal.h"
#include "store/redis_turn.h"

namespace {

using std::chrono::milliseconds;

std::string answer_key(const RedisStore& store, const std::string& key) {
  return std::string(REDIS_PREFIX) + store.kind + ":" + key;
}
std::string lock_key(const RedisStore& store, const std::string& key) {
  return std::string(REDIS_PREFIX) + "lock:" + store.kind + ":" + key;
}

std::optional<StoredAnswer> from_redis(RedisStore& store, const std::string& key) {
  auto got = redis_command(*store.link, {"GET", answer_key(store, key)});
  if (!got || got->kind != RedisReply::Kind::text) return std::nullopt;
  return decode_answer(got->text);
}

}  // namespace

std::string encode_answer(const StoredAnswer& answer) {
  auto ms = std::chrono::duration_cast<milliseconds>(answer.stored_at.time_since_epoch()).count();
  std::string value = std::to_string(ms < 0 ? 0 : ms) + "\n";
  value.append(answer.text->text());
  return value;
}

std::optional<StoredAnswer> decode_answer(const std::string& value) {
  auto line = value.find('\n');
  if (line == std::string::npos) return std::nullopt;
  auto ms = read_decimal(std::string_view(value).substr(0, line), INT64_MAX / 1000000);
  if (!ms) return std::nullopt;
  return StoredAnswer{map_body(value.substr(line + 1)), WallTime(milliseconds(*ms))};
}

AnswerStore redis_store(std::shared_ptr<RedisStore> store) {
  return AnswerStore{
      .place = StorePlace::redis,
      .peek = [store](const std::string& key) { return memory_get(store->memory, key); },
      .load = [store](const std::string& key) -> std::optional<StoredAnswer> {
        if (auto shared = from_redis(*store, key)) {
          memory_put(store->memory, key, *shared);
          return shared;
        }
        return memory_get(store->memory, key);  // Redis has none, or cannot say
      },
      .save = [store](const std::string& key, const StoredAnswer& answer) {
        auto set = redis_command(*store->link, {"SET", answer_key(*store, key), encode_answer(answer), "PX",
                                                std::to_string(store->keep.count())});
        return memory_put(store->memory, key, answer) || set.has_value();
      },
      .entry_count = [store] { return memory_count(store->memory); },
      .take_turn = [store](const std::string& key, std::optional<WallTime> seen) -> std::optional<StoredAnswer> {
        std::optional<StoredAnswer> found;
        auto newer = [&] {
          found = from_redis(*store, key);
          return found && (!seen || found->stored_at > *seen);
        };
        if (!await_turn(*store->link, lock_key(*store, key), newer)) return std::nullopt;
        memory_put(store->memory, key, *found);
        return found;
      },
      .end_turn = [store](const std::string& key) { end_turn(*store->link, lock_key(*store, key)); },
      .state = [store] { return std::string(redis_up(*store->link) ? "redis" : "degraded"); },
      .changes = store->memory.changes,
  };
}
