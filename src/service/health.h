#pragma once
// The service's health answer: configuration, cache figures and, on request, a live DigiKey query.
#include <functional>
#include <string>

#include <nlohmann/json.hpp>

#include "digikey/quota.h"
#include "service/cache.h"

inline constexpr const char* NOT_CONFIGURED = "DIGIKEY_CLIENT_ID / DIGIKEY_CLIENT_SECRET not set";

struct HealthAnswer {
  unsigned status = 200;  // 200 when both credentials are set, else 500
  nlohmann::json body;
};

/// Builds the health object; `live_test` runs DigiKey's test query when configured, that is with both
/// credentials set. A `demo` service needs no credentials and says so with "demo": true. `quota`, when
/// set, is read last (so that it includes the live test) and reported as the member "quota" of a configured
/// service.
HealthAnswer health_report(const DigikeyApi& api, bool has_credentials, const ResponseCache& cache, bool live_test,
                           bool demo, const std::function<QuotaView()>& quota = {});
