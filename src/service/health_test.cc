#include "service/health.h"

#include <gtest/gtest.h>

TEST(HealthReport, ShapesFollowCredentialsAndTheLiveTest) {
  struct Case {
    const char* name;
    bool configured;
    bool live_test;
    DigikeyResult<uint64_t> test;  // what DigiKey's test query gives
    unsigned status;
    const char* json;
    int queries;
  };
  const Case cases[] = {
      {"not configured", false, true, 7u, 500,
       R"({"cache_max":200,"cache_size":1,"cache_ttl_ms":600000,"error":"DIGIKEY_CLIENT_ID / DIGIKEY_CLIENT_SECRET not set","ok":false,"version":"0.2.0"})",
       0},
      {"not configured, no live test", false, false, 7u, 500,
       R"({"cache_max":200,"cache_size":1,"cache_ttl_ms":600000,"error":"DIGIKEY_CLIENT_ID / DIGIKEY_CLIENT_SECRET not set","ok":false,"version":"0.2.0"})",
       0},
      {"configured, no live test", true, false, 7u, 200,
       R"({"cache_max":200,"cache_size":1,"cache_ttl_ms":600000,"ok":true,"version":"0.2.0"})", 0},
      {"live test answered", true, true, 4242u, 200,
       R"({"api_reachable":true,"cache_max":200,"cache_size":1,"cache_ttl_ms":600000,"ok":true,"test_results":4242,"version":"0.2.0"})",
       1},
      {"live test failed", true, true, std::unexpected(DigikeyError{503, "DigiKey search failed: HTTP 503"}), 200,
       R"({"api_error":"DigiKey search failed: HTTP 503","api_reachable":false,"cache_max":200,"cache_size":1,"cache_ttl_ms":600000,"ok":true,"version":"0.2.0"})",
       1},
  };
  for (const auto& c : cases) {
    ResponseCache cache;
    store(cache, "s:x:1:false", map_body("{}"));
    int queries = 0;
    DigikeyApi api;
    api.test_query = [&] {
      ++queries;
      return c.test;
    };
    HealthAnswer h = health_report(api, c.configured, cache, c.live_test);
    EXPECT_EQ(h.status, c.status) << c.name;
    EXPECT_EQ(h.body.dump(), c.json) << c.name;
    EXPECT_EQ(queries, c.queries) << c.name;
  }
}
