#include "store/redis_url.h"

#include <gtest/gtest.h>

TEST(RedisUrl, ReadsEveryPartAndShowsThePasswordMasked) {
  struct Case { const char* url; const char* host; uint16_t port; const char* password; uint32_t db; const char* shown; };
  for (auto c : {
           Case{"redis://127.0.0.1:6379", "127.0.0.1", 6379, nullptr, 0, "redis://127.0.0.1:6379/0"},
           {"redis://cache.internal:7000/3", "cache.internal", 7000, nullptr, 3, "redis://cache.internal:7000/3"},
           {"redis://:s3cr@t/x@10.0.0.5:6380/", "10.0.0.5", 6380, "s3cr@t/x", 0, "redis://:***@10.0.0.5:6380/0"},
           {"redis://[::1]:6379/1", "::1", 6379, nullptr, 1, "redis://[::1]:6379/1"},
       }) {
    auto url = parse_redis_url(c.url);
    ASSERT_TRUE(url) << c.url << ": " << url.error();
    EXPECT_EQ(url->host, c.host) << c.url;
    EXPECT_EQ(url->port, c.port) << c.url;
    EXPECT_EQ(url->password, c.password ? std::optional<std::string>(c.password) : std::nullopt) << c.url;
    EXPECT_EQ(url->db, c.db) << c.url;
    EXPECT_EQ(shown_url(*url), c.shown) << c.url;
  }
}

TEST(RedisUrl, RefusesMalformedUrlsWithoutQuotingThePassword) {
  const std::string form = "expected redis://[:password@]host:port[/db]";
  struct Case { const char* url; std::string error; };
  for (const auto& c : {
           Case{"redis://localhost", form},
           {"redis://:6379", form},
           {"redis://user:hunter2@host:6379", form},
           {"redis://:@host:6379", form},
           {"redis://[::1:6379", form},
           {"http://host:6379", form},
           {"redis://:hunter2@host:0", "port '0' is not a number in 1..65535"},
           {"redis://:hunter2@host:65536", "port '65536' is not a number in 1..65535"},
           {"redis://:hunter2@host:6379/one", "database 'one' is not a decimal number"},
           {"rediss://:hunter2@host:6379",
            "rediss:// is not available: this build's hiredis has no TLS; use redis:// on a trusted network or "
            "through a TLS tunnel"},
       }) {
    auto url = parse_redis_url(c.url);
    ASSERT_FALSE(url) << c.url;
    EXPECT_EQ(url.error(), c.error) << c.url;
    EXPECT_EQ(url.error().find("hunter2"), std::string::npos) << c.url;
  }
}
