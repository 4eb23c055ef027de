#include "service/cache.h"

#include <algorithm>
#include <utility>

#include <nlohmann/json.hpp>

#include "digikey/requests.h"
#include "store/store_keys.h"

namespace {

using std::chrono::seconds;

// Seconds since the answer was stored; a clock that went back (or another machine's) counts as none.
seconds age_of(const ResponseCache& cache, const StoredAnswer& answer) {
  auto age = std::chrono::duration_cast<seconds>(cache.now() - answer.stored_at);
  return age < seconds(0) ? seconds(0) : age;
}

std::optional<CachedAnswer> if_fresh(const ResponseCache& cache, const std::optional<StoredAnswer>& stored) {
  if (!stored) return std::nullopt;
  seconds age = age_of(cache, *stored);
  if (age >= cache.ttl) return std::nullopt;
  auto same_for = stored->stored_at + age + seconds(1) - cache.now();
  return CachedAnswer{.text = stored->text,
                      .use = CacheUse::hit,
                      .age = age,
                      .ttl_left = cache.ttl - age,
                      .same_for = std::max<std::chrono::nanoseconds>(same_for, std::chrono::nanoseconds(0))};
}

// The turn at a key of a shared store, given back however the work under it ends: a fetch that throws
// must not keep the other instances waiting for the lock's whole life.
class Turn {
 public:
  Turn(const AnswerStore& store, const std::string& key) : store_(store), key_(key) {}
  Turn(const Turn&) = delete;
  Turn& operator=(const Turn&) = delete;
  ~Turn() { end(); }
  void end() {
    if (std::exchange(held_, false) && store_.end_turn) store_.end_turn(key_);
  }

 private:
  const AnswerStore& store_;
  const std::string& key_;
  bool held_ = true;
};

template <class Fetch>
DigikeyResult<CachedAnswer> cached_answer(const ResponseCache& cache, const std::string& key, Fetch fetch) {
  // Another worker, or another process sharing the store, may have stored it since the loop looked.
  std::optional<StoredAnswer> stored = cache.store.load(key);
  if (auto hit = if_fresh(cache, stored)) return *hit;
  if (cache.store.take_turn) {
    if (auto hit = if_fresh(cache, cache.store.take_turn(key, stored ? std::optional(stored->stored_at) : std::nullopt)))
      return *hit;
  }
  Turn turn(cache.store, key);
  DigikeyResult<std::string> fresh = fetch();
  std::optional<StoredAnswer> answer;
  if (fresh) answer = StoredAnswer{map_body(std::move(*fresh)), cache.now()};
  bool kept = answer && cache.store.save(key, *answer);
  turn.end();  // after saving, so that waiters find the answer
  if (!fresh) {
    auto reason = stale_reason(fresh.error());
    if (!reason || !stored) return std::unexpected(fresh.error());
    return CachedAnswer{
        .text = stored->text, .use = CacheUse::stale, .age = age_of(cache, *stored), .stale_reason = *reason};
  }
  return CachedAnswer{.text = std::move(answer->text), .use = CacheUse::miss, .stored = kept};
}

// A search or part answer as the store keeps it.
template <class Fetch>
DigikeyResult<CachedAnswer> cached(const ResponseCache& cache, const std::string& key, Fetch fetch) {
  return cached_answer(cache, key, [&fetch]() -> DigikeyResult<std::string> {
    DigikeyResult<SearchResult> fresh = fetch();
    if (!fresh) return std::unexpected(std::move(fresh.error()));
    return search_result_text(*fresh);
  });
}

}  // namespace

DigikeyResult<CachedAnswer> cached_text(const ResponseCache& cache, const std::string& key,
                                        const std::function<DigikeyResult<std::string>()>& fetch) {
  return cached_answer(cache, key, fetch);
}

std::optional<std::string> stale_reason(const DigikeyError& error) {
  switch (error.outage) {
    case DigikeyOutage::rate_limit: return "DigiKey rate limit";
    case DigikeyOutage::server_error: return "DigiKey error " + std::to_string(error.status.value_or(500));
    case DigikeyOutage::timeout: return "DigiKey timed out";
    case DigikeyOutage::unreachable: return "DigiKey unreachable";
    case DigikeyOutage::none: break;
  }
  return std::nullopt;
}

std::size_t entry_count(const ResponseCache& cache) { return cache.store.entry_count(); }

std::string search_key(const std::string& keyword, uint32_t limit, bool in_stock_only,
                       const DigikeyLocale& locale) {
  return key_prefix("s", locale) + keyword + ":" + std::to_string(limit) + ":" + (in_stock_only ? "true" : "false");
}

std::string part_key(const std::string& part_number, const DigikeyLocale& locale) {
  return key_prefix("p", locale) + part_number;
}

std::optional<CachedAnswer> fresh_hit(const ResponseCache& cache, const std::string& key) {
  return if_fresh(cache, cache.store.peek(key));
}

DigikeyApi live_digikey_api(DigikeyClient& client) {
  return DigikeyApi{
      .keyword_search = [&client](const std::string& keyword, uint32_t limit, bool in_stock_only,
                                  const DigikeyLocale& locale) {
        return keyword_search(client, keyword, limit, in_stock_only, locale);
      },
      .part_lookup = [&client](const std::string& part_number, const DigikeyLocale& locale) {
        return part_lookup(client, part_number, locale);
      },
      .test_query = [&client] { return test_query(client); },
      .part_offer = [&client](const std::string& part_number, const DigikeyLocale& locale) {
        return part_offer_lookup(client, part_number, locale);
      },
      .substitutes = [&client](const std::string& part_number, const DigikeyLocale& locale) {
        return product_substitutions(client, part_number, locale);
      },
  };
}

std::string search_result_text(const SearchResult& result) {
  // Replacing ill-formed UTF-8 keeps a stray byte from DigiKey from failing the answer.
  return to_json(result).dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

DigikeyResult<CachedAnswer> cached_search(const DigikeyApi& api, const ResponseCache& cache,
                                          const std::string& keyword, uint32_t limit, bool in_stock_only,
                                          const DigikeyLocale& locale) {
  return cached(cache, search_key(keyword, limit, in_stock_only, locale),
                [&] { return api.keyword_search(keyword, limit, in_stock_only, locale); });
}

DigikeyResult<CachedAnswer> cached_part(const DigikeyApi& api, const ResponseCache& cache,
                                        const std::string& part_number, const DigikeyLocale& locale) {
  return cached(cache, part_key(part_number, locale), [&] { return api.part_lookup(part_number, locale); });
}
