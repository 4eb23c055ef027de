#include "service/cache.h"

#include <nlohmann/json.hpp>

#include "digikey/requests.h"

namespace {

using Entries = std::unordered_map<std::string, CacheEntry>;

// Removes one entry and gives its bytes back to the budget.
void erase_entry(ResponseCache& cache, Entries::iterator it) {
  cache.stored_bytes -= it->second.result_json->size;
  cache.entries.erase(it);
  cache.changes->fetch_add(1, std::memory_order_release);
}

void evict_oldest(ResponseCache& cache) {
  auto oldest = cache.entries.begin();
  for (auto it = cache.entries.begin(); it != cache.entries.end(); ++it)
    if (it->second.stored_at < oldest->second.stored_at) oldest = it;
  erase_entry(cache, oldest);
}

}  // namespace

std::optional<CacheHit> lookup_hit(ResponseCache& cache, const std::string& key) {
  std::lock_guard hold(cache.lock);
  auto it = cache.entries.find(key);
  if (it == cache.entries.end()) return std::nullopt;
  auto age = std::chrono::duration_cast<std::chrono::seconds>(cache.now() - it->second.stored_at);
  if (age >= CACHE_TTL) {
    erase_entry(cache, it);
    return std::nullopt;
  }
  return CacheHit{it->second.result_json, it->second.stored_at + CACHE_TTL, cache.changes->load()};
}

std::optional<JsonText> lookup(ResponseCache& cache, const std::string& key) {
  auto hit = lookup_hit(cache, key);
  if (!hit) return std::nullopt;
  return std::move(hit->text);
}

void store(ResponseCache& cache, std::string key, JsonText json) {
  const std::size_t size = json->size;
  std::lock_guard hold(cache.lock);
  if (auto old = cache.entries.find(key); old != cache.entries.end()) erase_entry(cache, old);
  if (size > CACHE_MAX_BYTES) return;
  if (cache.entries.size() >= CACHE_MAX_ENTRIES) evict_oldest(cache);
  while (!cache.entries.empty() && cache.stored_bytes + size > CACHE_MAX_BYTES) evict_oldest(cache);
  cache.entries.insert_or_assign(std::move(key), CacheEntry{std::move(json), cache.now()});
  cache.stored_bytes += size;
  cache.changes->fetch_add(1, std::memory_order_release);
}

std::size_t entry_count(ResponseCache& cache) {
  std::lock_guard hold(cache.lock);
  return cache.entries.size();
}

std::string search_key(const std::string& keyword, uint32_t limit, bool in_stock_only) {
  return "s:" + keyword + ":" + std::to_string(limit) + ":" + (in_stock_only ? "true" : "false");
}

std::string part_key(const std::string& part_number) { return "p:" + part_number; }

DigikeyApi live_digikey_api(DigikeyClient& client) {
  return DigikeyApi{
      .keyword_search = [&client](const std::string& keyword, uint32_t limit, bool in_stock_only) {
        return keyword_search(client, keyword, limit, in_stock_only);
      },
      .part_lookup = [&client](const std::string& part_number) { return part_lookup(client, part_number); },
      .test_query = [&client] { return test_query(client); },
  };
}

std::string search_result_text(const SearchResult& result) {
  // Replacing ill-formed UTF-8 keeps a stray byte from DigiKey from failing the answer.
  return to_json(result).dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

namespace {

template <class Fetch>
DigikeyResult<JsonText> cached(ResponseCache& cache, std::string key, Fetch fetch) {
  if (auto hit = lookup(cache, key)) return *hit;
  DigikeyResult<SearchResult> fresh = fetch();
  if (!fresh) return std::unexpected(fresh.error());
  JsonText text = map_body(search_result_text(*fresh));
  store(cache, std::move(key), text);
  return text;
}

}  // namespace

DigikeyResult<JsonText> cached_search(const DigikeyApi& api, ResponseCache& cache, const std::string& keyword,
                                      uint32_t limit, bool in_stock_only) {
  return cached(cache, search_key(keyword, limit, in_stock_only),
                [&] { return api.keyword_search(keyword, limit, in_stock_only); });
}

DigikeyResult<JsonText> cached_part(const DigikeyApi& api, ResponseCache& cache, const std::string& part_number) {
  return cached(cache, part_key(part_number), [&] { return api.part_lookup(part_number); });
}
