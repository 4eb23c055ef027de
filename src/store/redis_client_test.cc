#include "store/redis_client.h"

#include <gtest/gtest.h>

#include <condition_variable>
#include <mutex>
#include <thread>

#include "store/redis_test_server.h"

namespace {

std::shared_ptr<RedisLink> link_to(const std::string& url) {
  auto link = std::make_shared<RedisLink>();
  link->url = *parse_redis_url(url);
  return link;
}

}  // namespace

TEST(RedisClient, TellsOnceWhenTheServerGoesAndOnceWhenItIsBack) {
  RedisTestServer server;
  START_REDIS_OR_SKIP(server);
  auto link = link_to(server.url());
  std::vector<std::string> told;
  link->on_down = [&](const std::string& reason) { told.push_back("down: " + reason); };
  link->on_up = [&] { told.push_back("up"); };

  ASSERT_TRUE(redis_command(*link, {"SET", "k", std::string("a\0b", 3)}));
  auto got = redis_command(*link, {"GET", "k"});
  ASSERT_TRUE(got);
  EXPECT_EQ(got->text, std::string("a\0b", 3));
  EXPECT_EQ(redis_command(*link, {"GET", "none"})->kind, RedisReply::Kind::nil);

  server.stop();
  EXPECT_FALSE(redis_command(*link, {"GET", "k"}));
  auto resting = redis_command(*link, {"GET", "k"});
  ASSERT_FALSE(resting);
  EXPECT_EQ(resting.error(), "unavailable since an earlier failure");
  EXPECT_FALSE(redis_up(*link));
  ASSERT_EQ(told.size(), 1u);
  EXPECT_TRUE(told[0].starts_with("down: ")) << told[0];

  ASSERT_TRUE(server.start());
  std::this_thread::sleep_for(REDIS_RETRY);
  EXPECT_TRUE(redis_command(*link, {"PING"}));
  EXPECT_TRUE(redis_command(*link, {"PING"}));
  EXPECT_TRUE(redis_up(*link));
  EXPECT_EQ(told.size(), 2u);
  EXPECT_EQ(told.back(), "up");
}

TEST(RedisClient, AServerThatRefusesEveryWriteIsToldOfOnce) {
  RedisTestServer server;
  START_REDIS_OR_SKIP(server);
  auto link = link_to(server.url());
  std::vector<std::string> told;
  link->on_down = [&](const std::string& reason) { told.push_back(reason); };
  link->on_up = [&] { told.push_back("up"); };
  ASSERT_TRUE(redis_command(*link, {"CONFIG", "SET", "maxmemory", "1"}));

  for (int round = 0; round < 2; ++round) {
    auto refused = redis_command(*link, {"SET", "k", "v"});
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error(), "OOM command not allowed when used memory > 'maxmemory'.");
    EXPECT_FALSE(redis_up(*link));
    std::this_thread::sleep_for(REDIS_RETRY);
    EXPECT_TRUE(redis_command(*link, {"GET", "k"}));  // reads still go
  }
  EXPECT_EQ(told, (std::vector<std::string>{"OOM command not allowed when used memory > 'maxmemory'.", "up"}));
}

TEST(RedisClient, AServerThatStopsAnsweringCostsOneBudget) {
  RedisTestServer server;
  START_REDIS_OR_SKIP(server);
  auto link = link_to(server.url());
  ASSERT_TRUE(redis_command(*link, {"PING"}));
  server.pause();
  auto got = redis_command(*link, {"PING"});
  server.resume();
  ASSERT_FALSE(got);
  EXPECT_EQ(got.error(), "no answer within 100 ms");
  EXPECT_FALSE(redis_up(*link));
}

TEST(RedisClient, RefusalsOfAPasswordProtectedServerNeverQuoteThePassword) {
  RedisTestServer server;
  server.options = {"--requirepass", "right-one"};
  START_REDIS_OR_SKIP(server);
  struct Case { std::string password; std::string error; };
  for (const auto& c : {
           Case{"wrong-one", "AUTH: WRONGPASS invalid username-password pair or user is disabled."},
           {"", "NOAUTH Authentication required."},
           {"right-one", ""},
       }) {
    auto link = link_to(server.url(c.password));
    auto got = redis_command(*link, {"SET", "k", "v"});
    EXPECT_EQ(got ? "" : got.error(), c.error) << c.password;
  }
}

TEST(RedisClient, ADatabaseOtherThanTheFirstIsSelected) {
  RedisTestServer server;
  START_REDIS_OR_SKIP(server);
  auto on_3 = link_to(server.url() + "/3");
  auto on_0 = link_to(server.url());
  ASSERT_TRUE(redis_command(*on_3, {"SET", "k", "three"}));
  EXPECT_EQ(redis_command(*on_0, {"GET", "k"})->kind, RedisReply::Kind::nil);
  EXPECT_EQ(redis_command(*on_3, {"GET", "k"})->text, "three");

  auto beyond = link_to(server.url() + "/99");
  auto got = redis_command(*beyond, {"PING"});
  ASSERT_FALSE(got);
  EXPECT_EQ(got.error(), "SELECT 99: ERR DB index is out of range");
}

TEST(RedisClient, AHostNameThatTakesLongToLookUpCostsOneBudgetAndIsUsedOnceFound) {
  RedisTestServer server;
  START_REDIS_OR_SKIP(server);
  auto link = link_to("redis://redis.example:" + std::to_string(server.port));
  std::mutex lock;
  std::condition_variable changed;
  bool released = false;
  std::vector<std::string> asked;
  link->resolve = [&](const std::string& host) -> Result<std::string> {
    std::unique_lock hold(lock);
    asked.push_back(host);
    changed.wait(hold, [&] { return released; });
    return std::string("127.0.0.1");
  };
  auto stuck = redis_command(*link, {"PING"});
  ASSERT_FALSE(stuck);
  EXPECT_EQ(stuck.error(), "looking up redis.example: no answer within 100 ms");
  EXPECT_FALSE(redis_up(*link));
  {
    std::lock_guard hold(lock);
    released = true;
    changed.notify_all();
  }
  std::this_thread::sleep_for(REDIS_RETRY);
  for (int i = 0; i < 3; ++i) EXPECT_TRUE(redis_command(*link, {"PING"}));
  EXPECT_TRUE(redis_up(*link));
  std::lock_guard hold(lock);
  EXPECT_EQ(asked, std::vector<std::string>{"redis.example"});
}
