#pragma once
// The service's health answer: configuration, cache figures, the quota and, on request, a live DigiKey query
// whose outcome is shared for a while, so that probing the service costs DigiKey's quota once, not every time.
#include <chrono>
#include <functional>
#include <mutex>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

#include "digikey/quota.h"
#include "service/cache.h"

inline constexpr const char* NOT_CONFIGURED = "DIGIKEY_CLIENT_ID / DIGIKEY_CLIENT_SECRET not set";

struct HealthAnswer {
  unsigned status = 200;  // 200 when both credentials are set, else 500
  nlohmann::json body;
};

/// What DigiKey's test query gave, and how long ago it ran.
struct LiveTest {
  DigikeyResult<uint64_t> count;
  std::optional<std::chrono::seconds> age;  // none when DigiKey was not asked (the pause after a 429)
};

/// Builds the health object. `live`, the live test's outcome, is reported by a configured service (both
/// credentials set, or the demo, which says so with "demo": true). `quota`, when set, is read last and
/// reported as the member "quota" of a service with credentials. A `locale` other than the default is
/// reported as "locale": {"currency", "language", "site"}.
HealthAnswer health_report(bool has_credentials, const ResponseCache& cache, const std::optional<LiveTest>& live,
                           bool demo, const std::function<QuotaView()>& quota = {},
                           const DigikeyLocale& locale = {});

/// The last live test, shared by the requests that come within its reuse time. `lock` is held only
/// to read or replace it.
struct LiveTestSlot {
  std::mutex lock;
  std::optional<DigikeyResult<uint64_t>> count;
  std::chrono::steady_clock::time_point ran_at;
};

/// The last outcome with its age while it is younger than `reuse`; nothing otherwise.
std::optional<LiveTest> reusable_live_test(LiveTestSlot& slot, std::chrono::steady_clock::time_point now,
                                           std::chrono::seconds reuse);
void keep_live_test(LiveTestSlot& slot, const DigikeyResult<uint64_t>& count,
                    std::chrono::steady_clock::time_point ran_at);
