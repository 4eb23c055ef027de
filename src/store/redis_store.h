#pragma once
// Answers in a Redis server that several serve instances share, with a copy in this instance's
// memory: the serving loop reads the copy and never waits on Redis. While Redis cannot be reached
// the memory copy is the whole store.
#include <chrono>
#include <memory>
#include <optional>
#include <string>

#include "store/memory_store.h"
#include "store/redis_client.h"
#include "store/store.h"

/// How long Redis keeps an answer after it stops being fresh, for when DigiKey cannot answer.
inline constexpr std::chrono::hours REDIS_STALE_KEEP{7 * 24};

struct RedisStore {
  std::shared_ptr<RedisLink> link;
  /// Names the answers' keys after REDIS_PREFIX (answer_kind): the demo's invented answers must never pass for
  /// DigiKey's, nor the sandbox's for production's.
  std::string kind = "answer";
  std::chrono::milliseconds keep{0};  // Redis's expiry of an answer: freshness plus REDIS_STALE_KEEP
  MemoryStore memory;                 // what this instance has had, from Redis or DigiKey
};

/// The Redis value of an answer: its storing time in milliseconds since 1970, a line break, the text.
std::string encode_answer(const StoredAnswer& answer);
/// Nothing for a value that is not one.
std::optional<StoredAnswer> decode_answer(const std::string& value);

AnswerStore redis_store(std::shared_ptr<RedisStore> store);
