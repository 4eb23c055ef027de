#include "service/health.h"

HealthAnswer health_report(const DigikeyApi& api, bool has_credentials, const ResponseCache& cache, bool live_test,
                           bool demo) {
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
  if (live_test && configured) {
    DigikeyResult<uint64_t> count = api.test_query();
    body["api_reachable"] = count.has_value();
    if (count)
      body["test_results"] = *count;
    else
      body["api_error"] = count.error().message;
  }
  return HealthAnswer{configured ? 200u : 500u, std::move(body)};
}
