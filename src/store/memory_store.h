#pragma once
// Answers in the service's memory: at most 200 entries and 64 MiB of answer text, the first
// stored evicted first. Expired entries stay until evicted, for when DigiKey cannot answer.
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <unordered_map>

#include "store/store.h"

inline constexpr std::size_t CACHE_MAX_ENTRIES = 200;
inline constexpr std::size_t CACHE_MAX_BYTES = 64 * 1024 * 1024;  // of stored answer text

/// `lock` is held only to read or change the map, never across I/O.
struct MemoryStore {
  std::mutex lock;
  std::unordered_map<std::string, StoredAnswer> entries;
  std::size_t stored_bytes = 0;  // answer text held by `entries`
  std::shared_ptr<std::atomic<uint64_t>> changes = std::make_shared<std::atomic<uint64_t>>(0);  // every put
};

std::optional<StoredAnswer> memory_get(MemoryStore& memory, const std::string& key);

/// Stores `answer` under `key`, replacing what was there, first evicting the oldest entries
/// while the count or the bytes would pass their limit. Text larger than the whole budget is
/// not kept (the entry it replaces goes all the same); returns whether it was kept.
bool memory_put(MemoryStore& memory, const std::string& key, StoredAnswer answer);

/// Entries held, expired ones included.
std::size_t memory_count(MemoryStore& memory);

/// `memory` as a store: all its operations stay in memory.
AnswerStore memory_store(std::shared_ptr<MemoryStore> memory = std::make_shared<MemoryStore>());
