#include "store/redis_token.h"

#include <gtest/gtest.h>

#include <atomic>
#include <stdexcept>
#include <thread>

#include "digikey/scripted_digikey.h"
#include "digikey/token.h"
#include "store/redis_test_server.h"

using namespace std::chrono_literals;

namespace {

const std::string SECRET = "the-client-secret";

std::shared_ptr<RedisLink> link_to(const RedisTestServer& server) {
  auto link = std::make_shared<RedisLink>();
  link->url = *parse_redis_url(server.url());
  return link;
}

// One serve instance: its own client, its own connection to Redis, one script of DigiKey each.
struct Instance {
  ScriptedDigikey digikey;
  DigikeyClient client;
  explicit Instance(const RedisTestServer& server)
      : client{.credentials = {"id", SECRET}, .origin = std::string(ScriptedDigikey::ORIGIN), .send = digikey.send()} {
    client.shared_token = redis_token_source(link_to(server), application_key(ScriptedDigikey::ORIGIN, "id"));
  }
};

}  // namespace

TEST(RedisToken, InstancesShareOneTokenAndRedisNeverSeesTheSecret) {
  RedisTestServer server;
  START_REDIS_OR_SKIP(server);
  Instance a(server), b(server);
  EXPECT_EQ(get_access_token(a.client), "token-1");
  EXPECT_EQ(get_access_token(b.client), "token-1");
  EXPECT_EQ(a.digikey.requests("token").size() + b.digikey.requests("token").size(), 1u);

  auto link = link_to(server);
  auto keys = redis_command(*link, {"KEYS", "*"});
  ASSERT_TRUE(keys);
  ASSERT_EQ(keys->items.size(), 1u);  // the lock is gone, the token stays
  const std::string& key = keys->items[0].text;
  EXPECT_EQ(key, "orvane-digikey:v1:token:" + application_key(ScriptedDigikey::ORIGIN, "id"));
  EXPECT_EQ(redis_command(*link, {"GET", key})->text, "token-1");
  auto ttl = redis_command(*link, {"PTTL", key});
  EXPECT_GT(ttl->integer, 0);
  EXPECT_LE(ttl->integer, 480000);  // four fifths of the 600 s DigiKey grants
}

TEST(RedisToken, InstancesAskingAtOnceMakeOneTokenRequest) {
  RedisTestServer server;
  START_REDIS_OR_SKIP(server);
  std::atomic<int> asked = 0;
  auto slow_ask = [&]() -> DigikeyResult<TokenGrant> {
    ++asked;
    std::this_thread::sleep_for(100ms);  // long enough for every other instance to find the lock
    return TokenGrant{"shared", 480s};
  };
  std::vector<std::string> got(4);
  std::vector<std::thread> instances;
  for (size_t i = 0; i < got.size(); ++i)
    instances.emplace_back([&, i] {
      auto source = redis_token_source(link_to(server), "app");
      auto grant = source(slow_ask);
      got[i] = grant ? grant->token : grant.error().message;
    });
  for (auto& t : instances) t.join();
  EXPECT_EQ(asked, 1);
  for (const auto& token : got) EXPECT_EQ(token, "shared");
}

TEST(RedisToken, WithoutRedisEachInstanceAsksAlone) {
  RedisTestServer server;
  START_REDIS_OR_SKIP(server);
  auto source = redis_token_source(link_to(server), "app");
  server.stop();
  int asked = 0;
  auto ask = [&]() -> DigikeyResult<TokenGrant> { return TokenGrant{"own-" + std::to_string(++asked), 480s}; };
  EXPECT_EQ(source(ask)->token, "own-1");
  EXPECT_EQ(source(ask)->token, "own-2");
  auto refused = [] { return DigikeyResult<TokenGrant>(std::unexpected(DigikeyError{401, "Invalid clientId"})); };
  EXPECT_EQ(source(refused).error(), (DigikeyError{401, "Invalid clientId"}));
}

TEST(RedisToken, EachApplicationAndOriginHasItsOwnKey) {
  const std::string key = application_key("https://api.digikey.com", "my-client");
  EXPECT_EQ(key.size(), 16u);
  EXPECT_EQ(key.find("my-client"), std::string::npos);
  EXPECT_NE(key, application_key("https://sandbox-api.digikey.com", "my-client"));
  EXPECT_NE(key, application_key("https://api.digikey.com", "other-client"));
  EXPECT_EQ(key, application_key("https://api.digikey.com", "my-client"));
}

TEST(RedisToken, AThrownTokenRequestGivesTheLockBack) {
  RedisTestServer server;
  START_REDIS_OR_SKIP(server);
  auto link = link_to(server);
  auto source = redis_token_source(link, "app");
  auto thrown = []() -> DigikeyResult<TokenGrant> { throw std::runtime_error("bad answer"); };
  EXPECT_THROW((void)source(thrown), std::runtime_error);
  auto keys = redis_command(*link, {"KEYS", "*"});
  ASSERT_TRUE(keys);
  EXPECT_TRUE(keys->items.empty()) << keys->items[0].text;
}
