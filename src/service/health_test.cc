/*
 * Checks the health answer by comparing its dumped JSON as text; nlohmann::json keeps object
 * members sorted by key, so each expected string lists them alphabetically, and the macros below
 * splice the shared members into place.
 */
#include "service/health.h"

#include <gtest/gtest.h>

using namespace std::chrono_literals;

// cache_size 1 is the one entry each case saves, cache_ttl_ms the default 600 s in milliseconds,
// and cache_max the limit health_report writes, which the test expects to be 200.
#define BASE R"("cache_max":200,"cache_size":1,"cache_ttl_ms":600000,)"
#define VERSION R"("version":")" ORVANE_VERSION R"(")"

// The quota function is always passed, yet "quota" shows only with credentials: not without them,
// not in the demo, and not in the case with no live test being absent of it. With no credentials a
// given live test is dropped and the status is 500.
TEST(HealthReport, ShapesFollowCredentialsTheLiveTestAndTheQuota) {
  const QuotaView quota{.limit = 1000, .remaining = 812, .calls_today = 188};
  const auto failed = std::unexpected(DigikeyError{503, "DigiKey API 503: down", DigikeyOutage::server_error});
  struct Case {
    const char* name;
    bool has_credentials;
    bool demo;
    std::optional<LiveTest> live;
    unsigned status;
    const char* json;
  };
  const Case cases[] = {
      {"no credentials", false, false, LiveTest{7u, 0s}, 500,
       "{" BASE R"("error":"DIGIKEY_CLIENT_ID / DIGIKEY_CLIENT_SECRET not set","ok":false,)" VERSION "}"},
      {"configured, no live test", true, false, std::nullopt, 200,
       "{" BASE R"("ok":true,"quota":{"calls_today":188,"limit":1000,"remaining":812},)" VERSION "}"},
      {"live test just run", true, false, LiveTest{4242u, 0s}, 200,
       R"({"api_reachable":true,)" BASE
       R"("live_test_age_s":0,"ok":true,"quota":{"calls_today":188,"limit":1000,"remaining":812},"test_results":4242,)" VERSION
       "}"},
      {"live test failed 12 s ago", true, false, LiveTest{failed, 12s}, 200,
       R"({"api_error":"DigiKey API 503: down","api_reachable":false,)" BASE
       R"("live_test_age_s":12,"ok":true,"quota":{"calls_today":188,"limit":1000,"remaining":812},)" VERSION "}"},
      {"DigiKey not asked during a pause", true, false, LiveTest{std::unexpected(rate_limit_error(40s)), std::nullopt},
       200,
       R"({"api_error":"DigiKey rate limit reached; retry after 40 s","api_reachable":false,)" BASE
       R"("ok":true,"quota":{"calls_today":188,"limit":1000,"remaining":812},)" VERSION "}"},
      // The demo needs no credentials and has no quota; its catalogue answers the test query.
      {"demo", false, true, LiveTest{61u, 3s}, 200,
       R"({"api_reachable":true,)" BASE R"("demo":true,"live_test_age_s":3,"ok":true,"test_results":61,)" VERSION "}"},
      {"demo, no live test", false, true, std::nullopt, 200, "{" BASE R"("demo":true,"ok":true,)" VERSION "}"},
  };
  for (const auto& c : cases) {
    ResponseCache cache;
    // One saved entry, which is why every case reads cache_size 1.
    cache.store.save("s:x:1:false", {map_body("{}"), wall_now()});
    HealthAnswer h = health_report(c.has_credentials, cache, c.live, c.demo, [&] { return quota; });
    EXPECT_EQ(h.status, c.status) << c.name;
    EXPECT_EQ(h.body.dump(), c.json) << c.name;
  }
}

// An empty slot gives nothing. After a run at t: 29 999 ms later it is 29 s old and reused; at 30
// s it has reached the reuse time; a reuse of 0 s never reuses; an hour old with a reuse of 3600 s
// is exactly at the limit.
TEST(LiveTestSlot, AnOutcomeIsReusedUntilItIsAsOldAsTheReuseTime) {
  LiveTestSlot slot;
  const auto t = std::chrono::steady_clock::time_point(1000h);
  EXPECT_FALSE(reusable_live_test(slot, t, 30s));
  keep_live_test(slot, 5u, t);
  struct Case { std::chrono::milliseconds later; std::chrono::seconds reuse; std::optional<long> age; };
  for (auto [later, reuse, age] : {Case{0ms, 30s, 0}, {29999ms, 30s, 29}, {30s, 30s, std::nullopt},
                                   {0ms, 0s, std::nullopt}, {1h, 3600s, std::nullopt}}) {
    auto got = reusable_live_test(slot, t + later, reuse);
    EXPECT_EQ(got.has_value(), age.has_value()) << later.count();
    if (got && age) {
      EXPECT_EQ(got->age, std::chrono::seconds(*age));
      EXPECT_EQ(got->count, DigikeyResult<uint64_t>(5u));
    }
  }
}
