#include "store/redis_quota.h"

#include <gtest/gtest.h>

#include "store/redis_test_server.h"

using namespace std::chrono_literals;

namespace {

// 10 s into a minute, on a day of its own.
const WallTime T0 = WallTime{} + 480000h + 10s;

std::shared_ptr<RedisLink> link_to(const RedisTestServer& server) {
  auto link = std::make_shared<RedisLink>();
  link->url = *parse_redis_url(server.url());
  return link;
}

}  // namespace

TEST(RedisQuota, InstancesTogetherMakeAtMostTheMinutesCalls) {
  RedisTestServer server;
  START_REDIS_OR_SKIP(server);
  auto a = link_to(server), b = link_to(server);
  for (uint64_t i = 1; i <= CALLS_PER_MINUTE; ++i) {
    auto call = take_shared_call(i % 2 ? *a : *b, "app", T0 + 1s);
    ASSERT_TRUE(call);
    ASSERT_EQ(call->wait, std::nullopt) << i;
    EXPECT_EQ(call->calls_today, i);
  }
  auto refused = take_shared_call(*a, "app", T0 + 20s);
  ASSERT_TRUE(refused);
  EXPECT_EQ(refused->wait, 30s);  // until the next minute
  EXPECT_EQ(refused->calls_today, CALLS_PER_MINUTE);
  EXPECT_EQ(take_shared_call(*b, "other-app", T0)->wait, std::nullopt);

  auto next_minute = take_shared_call(*b, "app", T0 + 50s);
  EXPECT_EQ(next_minute->wait, std::nullopt);
  EXPECT_EQ(next_minute->calls_today, CALLS_PER_MINUTE + 1);
  EXPECT_EQ(take_shared_call(*a, "app", T0 + 24h)->calls_today, 1u);  // a new day
}

TEST(RedisQuota, AStopHoldsEveryInstanceAndIsNeverShortened) {
  RedisTestServer server;
  START_REDIS_OR_SKIP(server);
  auto a = link_to(server), b = link_to(server);
  ASSERT_TRUE(stop_shared_calls(*a, "app", 30s));
  ASSERT_TRUE(stop_shared_calls(*b, "app", 5s));
  auto call = take_shared_call(*b, "app", T0);
  ASSERT_TRUE(call);
  ASSERT_TRUE(call->wait);
  EXPECT_GT(*call->wait, 5s);
  EXPECT_LE(*call->wait, 30s);
  EXPECT_EQ(call->calls_today, 0u);  // a call that did not go is not counted
}

TEST(RedisQuota, WithoutRedisTheCallerCountsAlone) {
  RedisTestServer server;
  START_REDIS_OR_SKIP(server);
  auto a = link_to(server);
  server.stop();
  EXPECT_FALSE(take_shared_call(*a, "app", T0));
  EXPECT_FALSE(stop_shared_calls(*a, "app", 30s));
}
