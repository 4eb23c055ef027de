#pragma once
// The service's memory of DigiKey answers: 600 seconds, at most 200 entries and
// 64 MiB of answer text, the first stored evicted first. Entries hold the answer's compact JSON text in a
// mapped body that the server sends as it is, so a hit neither copies nor re-serialises.
#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <unordered_map>

#include "digikey/client.h"
#include "digikey/component.h"
#include "net/http_server.h"

using SteadyTime = std::chrono::steady_clock::time_point;

inline constexpr std::size_t CACHE_MAX_ENTRIES = 200;
inline constexpr std::size_t CACHE_MAX_BYTES = 64 * 1024 * 1024;  // of stored answer text
inline constexpr std::chrono::seconds CACHE_TTL{600};

/// Compact JSON text, shared without copying between the cache and the server.
using JsonText = std::shared_ptr<const MappedBody>;

struct CacheEntry {
  JsonText result_json;  // the compact JSON of one SearchResult
  SteadyTime stored_at;
};

struct ResponseCache {
  std::function<SteadyTime()> now = [] { return std::chrono::steady_clock::now(); };
  std::mutex lock;
  std::unordered_map<std::string, CacheEntry> entries;
  std::size_t stored_bytes = 0;  // answer text held by `entries`
  // Counts every change to `entries`, so that a hit the server gives again (HttpReuse) stops
  // being given once anything was stored, evicted or dropped.
  std::shared_ptr<std::atomic<uint64_t>> changes = std::make_shared<std::atomic<uint64_t>>(0);
};

/// A fresh entry as a request finds it.
struct CacheHit {
  JsonText text;
  SteadyTime expires_at;
  uint64_t changes;  // the cache's count of changes when it was found
};

/// The fresh entry under `key`; an expired one is removed and nothing returned.
std::optional<CacheHit> lookup_hit(ResponseCache& cache, const std::string& key);
/// The same, its text alone.
std::optional<JsonText> lookup(ResponseCache& cache, const std::string& key);
/// Stores `json` under `key` as of now, first evicting the oldest entries while the
/// count or the bytes would pass their limit. Text larger than the whole budget is not kept.
void store(ResponseCache& cache, std::string key, JsonText json);
/// Entries held, expired ones included.
std::size_t entry_count(ResponseCache& cache);

std::string search_key(const std::string& keyword, uint32_t limit, bool in_stock_only);
std::string part_key(const std::string& part_number);

/// Every way the service reaches DigiKey. The live calls share one client, built at start-up;
/// tests put fakes in their place.
struct DigikeyApi {
  std::function<DigikeyResult<SearchResult>(const std::string& keyword, uint32_t limit, bool in_stock_only)>
      keyword_search;
  std::function<DigikeyResult<SearchResult>(const std::string& part_number)> part_lookup;
  std::function<DigikeyResult<uint64_t>()> test_query;
};

/// The calls of `client`, which must outlive them.
DigikeyApi live_digikey_api(DigikeyClient& client);

/// The JSON text of a result as every answer carries it: compact, members sorted.
std::string search_result_text(const SearchResult& result);

/// A keyword search answered from the cache when fresh, else from DigiKey and then
/// stored; errors pass through unchanged and are never stored.
DigikeyResult<JsonText> cached_search(const DigikeyApi& api, ResponseCache& cache, const std::string& keyword,
                                      uint32_t limit, bool in_stock_only);

/// The same for a part look-up.
DigikeyResult<JsonText> cached_part(const DigikeyApi& api, ResponseCache& cache, const std::string& part_number);
