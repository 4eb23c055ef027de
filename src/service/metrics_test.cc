#include "service/metrics.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

using ::testing::HasSubstr;
using ::testing::Not;

TEST(Metrics, LabelsComeFromFixedSets) {
  struct Case { const char* method; MetricMethod expected; };
  for (auto [method, expected] : {Case{"GET", MetricMethod::get}, {"POST", MetricMethod::post},
                                  {"OPTIONS", MetricMethod::options}, {"HEAD", MetricMethod::head},
                                  {"get", MetricMethod::other}, {"PROPFIND", MetricMethod::other}})
    EXPECT_EQ(metric_method(method), expected) << method;
  struct RouteCase { const char* path; MetricRoute expected; };
  for (auto [path, expected] : {RouteCase{"/", MetricRoute::root}, {"/search", MetricRoute::search},
                                {"/part", MetricRoute::part}, {"/health", MetricRoute::health},
                                {"/metrics", MetricRoute::metrics}, {"/mcp", MetricRoute::mcp},
                                {"/Health", MetricRoute::other},
                                {"//health", MetricRoute::other}, {"/x\"y", MetricRoute::other}})
    EXPECT_EQ(metric_route(path), expected) << path;
}

TEST(Metrics, MeteredSendCountsEachExchangeByEndpointAndOutcome) {
  ServiceMetrics metrics;
  std::vector<Result<HttpResponse>> replies = {HttpResponse{200, "{}"}, HttpResponse{429, ""},
                                               HttpResponse{503, ""}, HttpResponse{404, ""},
                                               std::unexpected("Operation timed out after 5 ms"),
                                               std::unexpected("Connection refused")};
  size_t next = 0;
  HttpSend send = metered_send(metrics, [&](const HttpRequest&) { return replies[next++]; });
  send({.url = "https://api.digikey.com/v1/oauth2/token"});
  for (int i = 0; i < 3; ++i) send({.url = "https://api.digikey.com/products/v4/search/keyword"});
  send({.url = "https://api.digikey.com/products/v4/search/LM%2F1/productdetails"});
  send({.url = "https://api.digikey.com/products/v4/search/keyword"});

  using Key = std::pair<std::string, std::string>;
  EXPECT_EQ(metrics.digikey_calls, (std::map<Key, uint64_t>{{{"token", "ok"}, 1},
                                                            {{"search", "rate_limited"}, 1},
                                                            {{"search", "server_error"}, 1},
                                                            {{"search", "client_error"}, 1},
                                                            {{"details", "timeout"}, 1},
                                                            {{"search", "unreachable"}, 1}}));
  EXPECT_EQ(metrics.latency_count, 6u);

  const std::string text = metrics_text(metrics, {});
  EXPECT_THAT(text, HasSubstr("orvane_digikey_requests_total{endpoint=\"details\",outcome=\"timeout\"} 1\n"));
  EXPECT_THAT(text, HasSubstr("orvane_digikey_request_duration_seconds_bucket{le=\"+Inf\"} 6\n"));
  EXPECT_THAT(text, HasSubstr("orvane_digikey_request_duration_seconds_count 6\n"));
  EXPECT_THAT(text, Not(HasSubstr("orvane_digikey_quota"))) << "no quota family without a DigiKey client";
}

TEST(Metrics, TextHasEveryFamilyWithItsTypeAndTheCounts) {
  ServiceMetrics metrics;
  count_request(metrics, MetricMethod::get, MetricRoute::search, 200);
  count_request(metrics, MetricMethod::get, MetricRoute::search, 200);
  count_request(metrics, MetricMethod::post, MetricRoute::root, 400);
  count_stale(metrics, "DigiKey error 503");
  metrics.cache_hits = 7;
  metrics.coalesced_waits = 2;
  const std::string text =
      metrics_text(metrics, {.cache_entries = 3,
                             .quota = QuotaView{.limit = 1000, .remaining = 812, .retry_after_s = 9, .calls_today = 4}});
  for (const char* line : {
           "# TYPE orvane_http_requests_total counter\n",
           "orvane_http_requests_total{method=\"GET\",route=\"/search\",status=\"200\"} 2\n",
           "orvane_http_requests_total{method=\"POST\",route=\"/\",status=\"400\"} 1\n",
           "orvane_cache_stale_answers_total{reason=\"DigiKey error 503\"} 1\n",
           "orvane_cache_hits_total 7\n",
           "orvane_cache_misses_total 0\n",
           "orvane_coalesced_waits_total 2\n",
           "orvane_store_errors_total 0\n",
           "# TYPE orvane_cache_entries gauge\norvane_cache_entries 3\n",
           "orvane_digikey_quota_limit 1000\n",
           "orvane_digikey_quota_remaining 812\n",
           "orvane_digikey_retry_after_seconds 9\n",
           "orvane_digikey_calls_today 4\n",
           "orvane_digikey_request_duration_seconds_bucket{le=\"0.05\"} 0\n",
           "# TYPE orvane_digikey_request_duration_seconds histogram\n",
       })
    EXPECT_THAT(text, HasSubstr(line));
  // Unknown gauges have their family but no sample.
  EXPECT_THAT(text, HasSubstr("# TYPE orvane_digikey_burst_remaining gauge\n# HELP"));
}
