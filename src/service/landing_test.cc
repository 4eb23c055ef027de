#include "service/landing.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

using ::testing::HasSubstr;
using ::testing::Not;

TEST(LandingPage, BuildsTheBaseUrlFromForwardingAndHostHeaders) {
  struct Case {
    const char* name;
    std::vector<HttpHeader> headers;
    const char* base;
  };
  const Case cases[] = {
      {"direct connection", {{"Host", "127.0.0.1:8777"}}, "https://127.0.0.1:8777"},
      {"behind a proxy",
       {{"Host", "internal:8777"}, {"X-Forwarded-Proto", "http"}, {"X-Forwarded-Host", "parts.example.com"}},
       "http://parts.example.com"},
      {"first of each wins, names in any case",
       {{"x-forwarded-host", "one"}, {"X-FORWARDED-HOST", "two"}, {"x-forwarded-proto", "wss"}, {"X-Forwarded-Proto", "ftp"}},
       "wss://one"},
      {"no host at all", {}, "https://localhost:9001"},
      {"hostile forwarded host", {{"X-Forwarded-Host", "\"><script>alert('x')</script>&"}},
       "https://&quot;&gt;&lt;script&gt;alert(&#39;x&#39;)&lt;/script&gt;&amp;"},
  };
  const std::string page_template = landing_template(std::nullopt);
  for (const auto& c : cases) {
    std::string page = render_landing_page(page_template, c.headers, 9001, LandingStatus::configured);
    const std::string base = c.base;
    EXPECT_THAT(page, HasSubstr("curl '" + base + "/search?keyword=STM32F103&amp;limit=5'")) << c.name;
    EXPECT_THAT(page, HasSubstr("curl '" + base + "/part?partNumber=STM32F103RBT6'")) << c.name;
    EXPECT_THAT(page, HasSubstr("curl '" + base + "/health'")) << c.name;
    EXPECT_THAT(page, HasSubstr("curl -X POST '" + base + "' \\\n")) << c.name;
    EXPECT_THAT(page, HasSubstr("curl -X POST '" + base + "/mcp' \\\n")) << c.name;
    EXPECT_THAT(page, Not(HasSubstr("<script>"))) << c.name;
    EXPECT_THAT(page, Not(HasSubstr("{{"))) << c.name;
  }
}

TEST(LandingPage, ShowsWhetherTheServiceIsConfiguredOrADemo) {
  struct Case {
    LandingStatus status;
    const char* badge;
  };
  const Case cases[] = {
      {LandingStatus::configured, R"(<span class="status ok">Healthy — API key configured</span>)"},
      {LandingStatus::not_configured,
       R"(<span class="status err">Error — DIGIKEY_CLIENT_ID / DIGIKEY_CLIENT_SECRET not set</span>)"},
      {LandingStatus::demo, R"(<span class="status demo">Demo data — built-in sample catalogue, no DigiKey calls</span>)"},
  };
  const std::string t = landing_template(std::nullopt);
  for (const auto& c : cases) EXPECT_THAT(render_landing_page(t, {}, 1, c.status), HasSubstr(c.badge)) << c.badge;
  EXPECT_THAT(t, HasSubstr(".status.demo {"));
}

TEST(LandingPage, LoadsWebFontsOnlyFromAConfiguredOrigin) {
  EXPECT_THAT(landing_template(std::nullopt), Not(HasSubstr("@font-face")));
  EXPECT_THAT(landing_template(std::nullopt), Not(HasSubstr("url(")));

  std::string page = landing_template("https://fonts.example.com");
  EXPECT_THAT(page, HasSubstr("url('https://fonts.example.com/fonts/satoshi/satoshi-400-normal.woff2')"));
  EXPECT_THAT(page, HasSubstr(
                        "url('https://fonts.example.com/fonts/familjen-grotesk/familjen-grotesk-latin-600-normal.woff2')"));
}

TEST(LandingPage, StatesTheStoreAndFreshnessInForce) {
  using std::chrono::seconds;
  struct Case {
    StorePlace store;
    seconds ttl;
    const char* text;
  };
  for (auto [store, ttl, text] : {
           Case{StorePlace::memory, seconds(600), "Responses are cached in-memory for 10 minutes (LRU, max 200 entries)."},
           {StorePlace::sqlite, seconds(3600), "Responses are stored in SQLite for 60 minutes."},
           {StorePlace::sqlite, seconds(600), "Responses are stored in SQLite for 10 minutes."},
           {StorePlace::redis, seconds(90), "Responses are stored in Redis for 90 seconds."},
           {StorePlace::memory, seconds(60), "Responses are stored in memory for 1 minute."},
           {StorePlace::memory, seconds(1), "Responses are stored in memory for 1 second."},
       }) {
    EXPECT_EQ(cache_text(store, ttl), text);
    EXPECT_THAT(landing_template(std::nullopt, {.store = store, .ttl = ttl}),
                HasSubstr("<h2>Cache</h2>\n<p>" + std::string(text) + "</p>"));
  }
}

TEST(LandingPage, SaysWhenTheServiceAsksForAnAccessToken) {
  EXPECT_THAT(landing_template(std::nullopt, {.access_token = true}), HasSubstr("Authorization: Bearer TOKEN"));
  EXPECT_THAT(landing_template(std::nullopt), Not(HasSubstr("Authorization")));
}
