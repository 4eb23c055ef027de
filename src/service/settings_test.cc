/*
 * Table-driven tests of the settings readers. Each case gives an input and either the value
 * expected or the full error text. Because the messages are compared whole, their wording is part
 * of what is tested. Failures are labelled with the input, or "unset" when there is none.
 */
#include "service/settings.h"

#include <gtest/gtest.h>

namespace {

template <class T>
std::string error_of(const Result<T>& r) {
  // Gives an empty string on success, so an input expected to fail but accepted shows up as a
  // mismatch against the message.
  return r ? "" : r.error();
}

}  // namespace

TEST(Settings, CacheUrlsNameMemoryOrAFile) {
  // A null error means the case must succeed with `file`.
  struct Case { const char* url; std::optional<std::string> file; const char* error; };
  const Case cases[] = {
      {"memory:", std::nullopt, nullptr},
      {"sqlite:/var/cache/o.db", "/var/cache/o.db", nullptr},
      {"sqlite:relative.db", "relative.db", nullptr},
      {"sqlite:", std::nullopt, "expected memory:, sqlite:PATH or redis://[:password@]host:port[/db]"},
      {"memory", std::nullopt, "expected memory:, sqlite:PATH or redis://[:password@]host:port[/db]"},
      {"", std::nullopt, "expected memory:, sqlite:PATH or redis://[:password@]host:port[/db]"},
  };
  // "sqlite:" with no path must be refused rather than name an empty file.
  for (const auto& c : cases) {
    auto got = cache_file(c.url);
    if (c.error) {
      EXPECT_EQ(error_of(got), c.error) << c.url;
    } else {
      ASSERT_TRUE(got) << c.url;
      EXPECT_EQ(*got, c.file) << c.url;
    }
  }
}

TEST(Settings, SecondsAreWholeNumbersInTheirRange) {
  using std::chrono::seconds;
  using Reader = Result<seconds> (*)(const std::optional<std::string>&);
  struct Case { Reader read; std::optional<std::string> text; long out; const char* error; };
  // Both readers have the same signature, so one table and one loop cover them through a function
  // pointer.
  const Reader ttl = cache_ttl_setting, health = health_ttl_setting;
  // Unset gives 600 for the cache TTL and 30 for the health TTL. The edge values 1 and 604800, and
  // 0 and 3600, are accepted; one step past either bound is refused.
  const Case cases[] = {
      {ttl, std::nullopt, 600, nullptr},
      {ttl, "1", 1, nullptr},
      {ttl, "3600", 3600, nullptr},
      {ttl, "604800", 604800, nullptr},
      {ttl, "0", 0, "ORVANE_CACHE_TTL_S must be a whole number of seconds from 1 to 604800 (got '0')"},
      {ttl, "604801", 0, "ORVANE_CACHE_TTL_S must be a whole number of seconds from 1 to 604800 (got '604801')"},
      {ttl, "1.5", 0, "ORVANE_CACHE_TTL_S must be a whole number of seconds from 1 to 604800 (got '1.5')"},
      {ttl, "", 0, "ORVANE_CACHE_TTL_S must be a whole number of seconds from 1 to 604800 (got '')"},
      {health, std::nullopt, 30, nullptr},
      {health, "0", 0, nullptr},
      {health, "3600", 3600, nullptr},
      {health, "-1", 0, "ORVANE_HEALTH_TTL_S must be a whole number of seconds from 0 to 3600 (got '-1')"},
      {health, "3601", 0, "ORVANE_HEALTH_TTL_S must be a whole number of seconds from 0 to 3600 (got '3601')"},
      {health, "30s", 0, "ORVANE_HEALTH_TTL_S must be a whole number of seconds from 0 to 3600 (got '30s')"},
  };
  for (const auto& c : cases) {
    auto got = c.read(c.text);
    if (c.error) {
      EXPECT_EQ(error_of(got), c.error) << c.text.value_or("unset");
    } else {
      // ASSERT stops this case before *got is read on an unexpected failure.
      ASSERT_TRUE(got) << c.text.value_or("unset");
      EXPECT_EQ(*got, seconds(c.out)) << c.text.value_or("unset");
    }
  }
}

// Only the exact words are accepted; anything else is refused with the text quoted.
TEST(Settings, CoalescingIsOnUnlessTurnedOff) {
  EXPECT_EQ(coalesce_setting(std::nullopt), true);
  EXPECT_EQ(coalesce_setting("true"), true);
  EXPECT_EQ(coalesce_setting("false"), false);
  EXPECT_EQ(error_of(coalesce_setting("no")), "ORVANE_COALESCE must be true or false (got 'no')");
}

TEST(Settings, ConnectionsPerAddress) {
  EXPECT_EQ(connections_per_address_setting(std::nullopt, 64, 512), 64u);
  EXPECT_EQ(connections_per_address_setting("512", 64, 512), 512u);
  // A leading zero is read as decimal, so "010" gives 10. Spaces, a sign, trailing letters and an
  // empty string are all refused.
  EXPECT_EQ(connections_per_address_setting("010", 64, 512), 10u);
  for (const char* bad : {"0", "513", "-1", " 64", "64x", ""})
    EXPECT_EQ(error_of(connections_per_address_setting(bad, 64, 512)),
              "ORVANE_MAX_CONN_PER_IP must be a whole number from 1 to 512 (got '" + std::string(bad) + "')")
        << bad;
}
