#pragma once
// The service's answers in front of DigiKey: fresh for ten minutes (a setting), kept in the store
// chosen at start-up. A hit is answered from memory on the serving loop; everything that may wait
// (the store's file, DigiKey) runs on a worker.
#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>

#include "digikey/client.h"
#include "digikey/component.h"
#include "digikey/packaging.h"
#include "digikey/substitute.h"
#include "store/memory_store.h"
#include "store/store.h"

inline constexpr std::chrono::seconds CACHE_TTL{600};

struct ResponseCache {
  AnswerStore store = memory_store();
  std::chrono::seconds ttl = CACHE_TTL;  // how long an answer stays fresh
  WallNow now = wall_now;
};

/// How an answer was had, for the headers that say so.
enum class CacheUse { hit, miss, stale };

struct CachedAnswer {
  JsonText text;
  CacheUse use = CacheUse::miss;
  bool stored = false;               // a miss: kept for the next asker
  std::chrono::seconds age{0};       // a hit or stale answer: since DigiKey gave it
  std::chrono::seconds ttl_left{0};  // a hit: until it is no longer fresh
  std::string stale_reason;          // stale: why DigiKey's own answer could not be had
  std::chrono::nanoseconds same_for{0};  // a hit: how much longer its age and ttl read the same
};

/// Why an expired answer is given instead of `error` ("DigiKey rate limit", "DigiKey error 503",
/// "DigiKey timed out", "DigiKey unreachable"); nothing when the error is not DigiKey's outage.
std::optional<std::string> stale_reason(const DigikeyError& error);

/// Entries the store holds in memory, expired ones included.
std::size_t entry_count(const ResponseCache& cache);

/// The store keys of an answer: in the default locale as they have always been, in any other apart.
std::string search_key(const std::string& keyword, uint32_t limit, bool in_stock_only,
                       const DigikeyLocale& locale = {});
std::string part_key(const std::string& part_number, const DigikeyLocale& locale = {});

/// The fresh answer under `key` that the store holds in memory. Never waits: for the serving loop.
std::optional<CachedAnswer> fresh_hit(const ResponseCache& cache, const std::string& key);

/// Every way the service reaches DigiKey. The live calls share one client, built at start-up;
/// tests put fakes in their place.
struct DigikeyApi {
  std::function<DigikeyResult<SearchResult>(const std::string& keyword, uint32_t limit, bool in_stock_only,
                                            const DigikeyLocale& locale)>
      keyword_search;
  std::function<DigikeyResult<SearchResult>(const std::string& part_number, const DigikeyLocale& locale)> part_lookup;
  std::function<DigikeyResult<uint64_t>()> test_query;
  /// A part look-up with every packaging of the product, for pricing BOM lines.
  std::function<DigikeyResult<PartOffer>(const std::string& part_number, const DigikeyLocale& locale)> part_offer;
  /// DigiKey's substitutes of one product.
  std::function<DigikeyResult<std::vector<Substitute>>(const std::string& part_number, const DigikeyLocale& locale)>
      substitutes;
};

/// The calls of `client`, which must outlive them.
DigikeyApi live_digikey_api(DigikeyClient& client);

/// The JSON text of a result as every answer carries it: compact, members sorted.
std::string search_result_text(const SearchResult& result);

/// A keyword search: the store's fresh answer if it has one (in memory or wherever it keeps
/// them), else DigiKey's, which is then stored. When DigiKey fails by an outage (rate limit, 5xx,
/// time-out, no connection) the store's expired answer stands in if it has one; other errors pass
/// through and are never stored. May wait on the store and on DigiKey: for a worker.
DigikeyResult<CachedAnswer> cached_search(const DigikeyApi& api, const ResponseCache& cache,
                                          const std::string& keyword, uint32_t limit, bool in_stock_only,
                                          const DigikeyLocale& locale = {});

/// The same for any answer kept as JSON text under `key`, which `fetch` gets from DigiKey.
DigikeyResult<CachedAnswer> cached_text(const ResponseCache& cache, const std::string& key,
                                        const std::function<DigikeyResult<std::string>()>& fetch);

/// The same for a part look-up.
DigikeyResult<CachedAnswer> cached_part(const DigikeyApi& api, const ResponseCache& cache,
                                        const std::string& part_number, const DigikeyLocale& locale = {});
