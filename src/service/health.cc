#include "service/health.h"

HealthAnswer health_report(const DigikeyApi& api, const std::string& client_id, const std::string& client_secret,
                           ResponseCache& cache, bool live_test, bool demo) {
  const bool configured = demo || (!client_id.empty() && !client_secret.empty());
  nlohmann::json body = {
      {"ok", configured},
      {"version", ORVANE_VERSION},
      {"cache_size", entry_count(cache)},
      {"cache_max", CACHE_MAX_ENTRIES},
      {"cache_ttl_ms", std::chrono::duration_cast<std::chrono::milliseconds>(CACHE_TTL).count()},
  };
  if (!configured) body["error"] = NOT_CONFIGURED;
  if (demo) body["demo"] = true;
  if (live_test && configured) {
    Result<uint64_t> count = api.test_query(client_id, client_secret);
    body["api_reachable"] = count.has_value();
    if (count)
      body["test_results"] = *count;
    else
      body["api_error"] = count.error();
  }
  return HealthAnswer{configured ? 200u : 500u, std::move(body)};
}
