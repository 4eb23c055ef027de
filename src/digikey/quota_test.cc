#include "digikey/quota.h"

#include <gtest/gtest.h>

#include "digikey/requests.h"
#include "digikey/scripted_digikey.h"

using namespace std::chrono_literals;

namespace {

class Quota : public ::testing::Test {
 protected:
  ScriptedDigikey digikey;
  std::chrono::steady_clock::time_point t = std::chrono::steady_clock::time_point(1000h);
  std::chrono::system_clock::time_point wall = std::chrono::sys_days{std::chrono::year{2024} / 5 / 1} + 23h;
  DigikeyClient client{.credentials = {"id", "secret"},
                       .origin = std::string(ScriptedDigikey::ORIGIN),
                       .send = digikey.send(),
                       .now = [this] { return t; },
                       .today = [this] { return wall; }};

  std::string search() {
    auto r = keyword_search(client, "LM317", 5, false);
    return r ? "ok" : r.error().message;
  }
  HttpResponse limited(std::vector<HttpHeader> headers) {
    return HttpResponse{429, R"({"detail":"slow down"})", std::move(headers)};
  }
};

}  // namespace

TEST_F(Quota, A429PausesEveryCallUntilRetryAfterHasPassed) {
  digikey.once("search", limited({{"Retry-After", "30"}}));
  EXPECT_EQ(search(), "DigiKey rate limit reached; retry after 30 s");
  const size_t sent = digikey.sent.size();

  t += 10s;
  EXPECT_EQ(search(), "DigiKey rate limit reached; retry after 20 s");
  t += 19500ms;
  EXPECT_EQ(search(), "DigiKey rate limit reached; retry after 1 s");  // rounded up, never "0 s"
  auto part = part_lookup(client, "LM317");
  ASSERT_FALSE(part);
  EXPECT_EQ(part.error().retry_after, 1s);
  EXPECT_EQ(digikey.sent.size(), sent) << "nothing, not even a token, goes to DigiKey while paused";
  EXPECT_EQ(quota_view(client).retry_after_s, 1u);

  t += 500ms;
  EXPECT_EQ(search(), "ok");
  EXPECT_EQ(quota_view(client).retry_after_s, std::nullopt);
}

TEST_F(Quota, RetryAfterIsReadAsWholeSecondsWithinADay) {
  struct Case { std::vector<HttpHeader> headers; std::chrono::seconds wait; };
  for (const auto& [headers, wait] : {Case{{}, 60s},
                                      {{{"Retry-After", "0"}}, 0s},
                                      {{{"retry-after", "5"}}, 5s},
                                      {{{"Retry-After", "Wed, 21 Oct 2015 07:28:00 GMT"}}, 60s},
                                      {{{"Retry-After", "-3"}}, 60s},
                                      {{{"Retry-After", "99999999999"}}, 86400s}}) {
    ScriptedDigikey script;
    script.once("search", limited(headers));
    DigikeyClient fresh{.credentials = client.credentials, .origin = client.origin, .send = script.send(),
                        .now = client.now};
    auto r = keyword_search(fresh, "x", 1, false);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().retry_after, wait) << wait.count();
    EXPECT_EQ(r.error().outage, DigikeyOutage::rate_limit);
  }
}

TEST_F(Quota, A429FromTheTokenEndpointPausesToo) {
  digikey.once("token", limited({{"Retry-After", "5"}}));
  EXPECT_EQ(search(), "DigiKey rate limit reached; retry after 5 s");
  EXPECT_EQ(search(), "DigiKey rate limit reached; retry after 5 s");
  EXPECT_EQ(digikey.requests("token").size(), 1u);
}

TEST_F(Quota, RecordsTheLastHeadersAndCountsTheCallsOfTheDay) {
  EXPECT_EQ(quota_view(client), QuotaView{});
  digikey.always("search", HttpResponse{200, R"({"Products":[]})",
                                        {{"X-RateLimit-Limit", "1000"}, {"X-RateLimit-Remaining", "812"}}});
  EXPECT_EQ(search(), "ok");
  digikey.always("search", HttpResponse{500, "down", {{"X-RateLimit-Remaining", "811"}, {"X-BurstLimit-Limit", "120"},
                                                       {"X-BurstLimit-Remaining", "0"}}});
  EXPECT_NE(search(), "ok");
  digikey.always("search", HttpResponse{200, R"({"Products":[]})", {{"X-RateLimit-Remaining", "junk"}}});
  EXPECT_EQ(search(), "ok");
  EXPECT_EQ(quota_view(client), (QuotaView{.limit = 1000, .remaining = 811, .burst_limit = 120, .burst_remaining = 0,
                                           .calls_today = 3}));

  wall += 1h;  // past midnight UTC: a new day
  EXPECT_EQ(quota_view(client).calls_today, 0u);
  EXPECT_EQ(search(), "ok");
  EXPECT_EQ(quota_view(client).calls_today, 1u);
  EXPECT_EQ(digikey.requests("token").size(), 1u);  // token requests are not counted as calls
}

TEST_F(Quota, ProcessesSharingTheApplicationCountTogetherAndStopTogether) {
  std::optional<std::chrono::seconds> wait;
  std::vector<std::chrono::seconds> stops;
  std::optional<uint64_t> shared_today = 512;
  client.shared_quota = {.take_call = [&] { return wait; },
                         .stop = [&](std::chrono::seconds s) { stops.push_back(s); },
                         .calls_today = [&] { return shared_today; }};

  EXPECT_EQ(search(), "ok");
  EXPECT_EQ(quota_view(client).calls_today, 512u);
  shared_today = std::nullopt;  // the shared count out of reach: this process's own
  EXPECT_EQ(quota_view(client).calls_today, 1u);

  wait = 25s;  // another process saw a 429, or the minute's calls are used up
  const size_t sent = digikey.requests("search").size();
  EXPECT_EQ(search(), "DigiKey rate limit reached; retry after 25 s");
  EXPECT_EQ(digikey.requests("search").size(), sent);
  EXPECT_EQ(quota_view(client).calls_today, 1u);
  wait = std::nullopt;
  t += 5s;  // the pause is this process's own now: the shared count is not asked again meanwhile
  EXPECT_EQ(search(), "DigiKey rate limit reached; retry after 20 s");
  EXPECT_TRUE(stops.empty());

  t += 20s;
  digikey.once("search", limited({{"Retry-After", "40"}}));
  EXPECT_EQ(search(), "DigiKey rate limit reached; retry after 40 s");
  EXPECT_EQ(stops, std::vector{40s});
}

TEST(QuotaText, JsonAndTheLineShowOnlyWhatIsKnown) {
  struct Case { QuotaView quota; const char* json; std::optional<std::string> line; };
  const Case cases[] = {
      {{}, R"({"calls_today":0})", std::nullopt},
      {{.limit = 1000, .remaining = 812, .calls_today = 188}, R"({"calls_today":188,"limit":1000,"remaining":812})",
       "DigiKey quota: 812 of 1000 left today"},
      {{.remaining = 5, .calls_today = 1}, R"({"calls_today":1,"remaining":5})", std::nullopt},
      {{.limit = 120, .remaining = 0, .retry_after_s = 42, .calls_today = 120},
       R"({"calls_today":120,"limit":120,"remaining":0,"retry_after_s":42})",
       "DigiKey quota: 0 of 120 left today; rate limit reached, retry after 42 s"},
      {{.retry_after_s = 3}, R"({"calls_today":0,"retry_after_s":3})",
       "DigiKey quota: rate limit reached, retry after 3 s"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(quota_json(c.quota).dump(), c.json);
    EXPECT_EQ(quota_line(c.quota), c.line) << c.json;
    QuotaView back = quota_from_json(quota_json(c.quota));
    EXPECT_EQ(quota_line(back), c.line) << c.json;
  }
  EXPECT_EQ(quota_from_json(nlohmann::json::parse(R"({"limit":"1000","remaining":-1,"calls_today":2.5})")),
            QuotaView{});
}
