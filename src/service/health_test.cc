#include "service/health.h"

#include <gtest/gtest.h>

TEST(HealthReport, ShapesFollowCredentialsAndTheLiveTest) {
  struct Case {
    const char* name;
    bool has_credentials;
    bool live_test;
    bool demo;
    DigikeyResult<uint64_t> test;  // what DigiKey's test query gives
    unsigned status;
    const char* json;
    int queries;
  };
  const Case cases[] = {
      {"no credentials", false, true, false, 7u, 500,
       R"({"cache_max":200,"cache_size":1,"cache_ttl_ms":600000,"error":"DIGIKEY_CLIENT_ID / DIGIKEY_CLIENT_SECRET not set","ok":false,"version":")" ORVANE_VERSION R"("})",
       0},
      {"no credentials, no live test", false, false, false, 7u, 500,
       R"({"cache_max":200,"cache_size":1,"cache_ttl_ms":600000,"error":"DIGIKEY_CLIENT_ID / DIGIKEY_CLIENT_SECRET not set","ok":false,"version":")" ORVANE_VERSION R"("})",
       0},
      {"configured, no live test", true, false, false, 7u, 200,
       R"({"cache_max":200,"cache_size":1,"cache_ttl_ms":600000,"ok":true,"version":")" ORVANE_VERSION R"("})", 0},
      {"live test answered", true, true, false, 4242u, 200,
       R"({"api_reachable":true,"cache_max":200,"cache_size":1,"cache_ttl_ms":600000,"ok":true,"test_results":4242,"version":")" ORVANE_VERSION R"("})",
       1},
      {"live test failed", true, true, false, std::unexpected(DigikeyError{503, "DigiKey search failed: HTTP 503"}), 200,
       R"({"api_error":"DigiKey search failed: HTTP 503","api_reachable":false,"cache_max":200,"cache_size":1,"cache_ttl_ms":600000,"ok":true,"version":")" ORVANE_VERSION R"("})",
       1},
      // The demo needs no credentials; its catalogue answers the test query.
      {"demo", false, true, true, 61u, 200,
       R"({"api_reachable":true,"cache_max":200,"cache_size":1,"cache_ttl_ms":600000,"demo":true,"ok":true,"test_results":61,"version":")" ORVANE_VERSION R"("})",
       1},
      {"demo, no live test", false, false, true, 61u, 200,
       R"({"cache_max":200,"cache_size":1,"cache_ttl_ms":600000,"demo":true,"ok":true,"version":")" ORVANE_VERSION R"("})", 0},
  };
  for (const auto& c : cases) {
    ResponseCache cache;
    cache.store.save("s:x:1:false", {map_body("{}"), wall_now()});
    int queries = 0;
    DigikeyApi api;
    api.test_query = [&] {
      ++queries;
      return c.test;
    };
    HealthAnswer h = health_report(api, c.has_credentials, cache, c.live_test, c.demo);
    EXPECT_EQ(h.status, c.status) << c.name;
    EXPECT_EQ(h.body.dump(), c.json) << c.name;
    EXPECT_EQ(queries, c.queries) << c.name;
  }
}
