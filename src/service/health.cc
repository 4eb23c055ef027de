/*
 * Builds the health answer's status and JSON from configuration, cache figures, an optional live
 * test and the quota, and keeps the last live test in a slot whose mutex is held only while it is
 * read or replaced.
 */
#include "service/health.h"

HealthAnswer health_report(bool has_credentials, const ResponseCache& cache, const std::optional<LiveTest>& live,
                           bool demo, const std::function<QuotaView()>& quota, const DigikeyLocale& locale) {
  // The demo counts as configured without credentials, so 500 comes only when there is neither.
  const bool configured = demo || has_credentials;
  nlohmann::json body = {
      {"ok", configured},
      {"version", ORVANE_VERSION},
      {"cache_size", entry_count(cache)},
      {"cache_max", CACHE_MAX_ENTRIES},
      {"cache_ttl_ms", std::chrono::duration_cast<std::chrono::milliseconds>(cache.ttl).count()},
  };
  if (cache.store.state) body["store"] = cache.store.state();
  if (!configured) body["error"] = NOT_CONFIGURED;
  if (demo) body["demo"] = true;
  if (!is_default_locale(locale)) body["locale"] = to_json(locale);
  // An unconfigured service leaves out the live test even when one is given.
  if (live && configured) {
    body["api_reachable"] = live->count.has_value();
    if (live->count)
      body["test_results"] = *live->count;
    else
      body["api_error"] = live->count.error().message;
    // The age is missing when DigiKey was not asked, so no live_test_age_s appears.
    if (live->age) body["live_test_age_s"] = live->age->count();
  }
  // Without credentials DigiKey is never asked: there is no quota to speak of.
  if (quota && has_credentials) body["quota"] = quota_json(quota());
  return HealthAnswer{configured ? 200u : 500u, std::move(body)};
}

std::optional<LiveTest> reusable_live_test(LiveTestSlot& slot, std::chrono::steady_clock::time_point now,
                                           std::chrono::seconds reuse) {
  std::lock_guard hold(slot.lock);
  if (!slot.count) return std::nullopt;
  // The age is cut to whole seconds: 29 999 ms reads 29 s. Once it reaches `reuse` nothing is
  // returned, so a reuse of 0 s never reuses.
  auto age = std::chrono::duration_cast<std::chrono::seconds>(now - slot.ran_at);
  if (age >= reuse) return std::nullopt;
  return LiveTest{*slot.count, age};
}

void keep_live_test(LiveTestSlot& slot, const DigikeyResult<uint64_t>& count,
                    std::chrono::steady_clock::time_point ran_at) {
  std::lock_guard hold(slot.lock);
  // Both are replaced under the lock, so a reader never pairs one run's count with another run's
  // time.
  slot.count = count;
  slot.ran_at = ran_at;
}
