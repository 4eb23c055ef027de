#include "store/memory_store.h"

namespace {

using Entries = std::unordered_map<std::string, StoredAnswer>;

void erase_entry(MemoryStore& memory, Entries::iterator it) {
  memory.stored_bytes -= it->second.text->size;
  memory.entries.erase(it);
}

// A linear scan: it runs only when a store meets a full map of at most 200 entries.
void evict_oldest(MemoryStore& memory) {
  auto oldest = memory.entries.begin();
  for (auto it = memory.entries.begin(); it != memory.entries.end(); ++it)
    if (it->second.stored_at < oldest->second.stored_at) oldest = it;
  erase_entry(memory, oldest);
}

}  // namespace

std::optional<StoredAnswer> memory_get(MemoryStore& memory, const std::string& key) {
  std::lock_guard hold(memory.lock);
  auto it = memory.entries.find(key);
  if (it == memory.entries.end()) return std::nullopt;
  return it->second;
}

bool memory_put(MemoryStore& memory, const std::string& key, StoredAnswer answer) {
  const std::size_t size = answer.text->size;
  std::lock_guard hold(memory.lock);
  if (auto old = memory.entries.find(key); old != memory.entries.end()) erase_entry(memory, old);
  if (size > CACHE_MAX_BYTES) {
    memory.changes->fetch_add(1, std::memory_order_release);  // the entry it replaces is gone
    return false;
  }
  if (memory.entries.size() >= CACHE_MAX_ENTRIES) evict_oldest(memory);
  while (!memory.entries.empty() && memory.stored_bytes + size > CACHE_MAX_BYTES) evict_oldest(memory);
  memory.entries.emplace(key, std::move(answer));
  memory.stored_bytes += size;
  memory.changes->fetch_add(1, std::memory_order_release);
  return true;
}

std::size_t memory_count(MemoryStore& memory) {
  std::lock_guard hold(memory.lock);
  return memory.entries.size();
}

AnswerStore memory_store(std::shared_ptr<MemoryStore> memory) {
  auto get = [memory](const std::string& key) { return memory_get(*memory, key); };
  return AnswerStore{
      .peek = get,
      .load = get,
      .save = [memory](const std::string& key, const StoredAnswer& answer) { return memory_put(*memory, key, answer); },
      .entry_count = [memory] { return memory_count(*memory); },
      .changes = memory->changes,
  };
}
