#include "store/redis_store.h"

#include <gtest/gtest.h>

#include <future>
#include <thread>

#include "store/redis_test_server.h"

using namespace std::chrono_literals;

namespace {

const WallTime T0 = WallTime{} + 480000h;

StoredAnswer answer(std::string text, WallTime at) { return {map_body(std::move(text)), at}; }

AnswerStore store_on(const RedisTestServer& server) {
  auto store = std::make_shared<RedisStore>();
  store->link = std::make_shared<RedisLink>();
  store->link->url = *parse_redis_url(server.url());
  store->keep = 60s;
  return redis_store(store);
}

std::string text_of(const std::optional<StoredAnswer>& a) { return a ? std::string(a->text->text()) : "(none)"; }

}  // namespace

TEST(RedisStore, AnAnswerSavedByOneInstanceIsLoadedByAnotherAndThenPeeked) {
  RedisTestServer server;
  START_REDIS_OR_SKIP(server);
  AnswerStore a = store_on(server), b = store_on(server);

  ASSERT_TRUE(a.save("s:lm358:10:false", answer(R"({"count":1})", T0)));
  EXPECT_EQ(text_of(a.peek("s:lm358:10:false")), R"({"count":1})");
  EXPECT_EQ(text_of(b.peek("s:lm358:10:false")), "(none)");  // the loop never asks Redis

  auto loaded = b.load("s:lm358:10:false");
  EXPECT_EQ(text_of(loaded), R"({"count":1})");
  EXPECT_EQ(loaded->stored_at, T0);
  EXPECT_EQ(text_of(b.peek("s:lm358:10:false")), R"({"count":1})");
  EXPECT_EQ(b.entry_count(), 1u);
  EXPECT_EQ(b.state(), "redis");
}

TEST(RedisStore, WithoutRedisTheMemoryCopyIsTheStore) {
  RedisTestServer server;
  START_REDIS_OR_SKIP(server);
  AnswerStore a = store_on(server);
  ASSERT_TRUE(a.save("p:old", answer("old", T0)));
  server.stop();

  EXPECT_TRUE(a.save("p:new", answer("new", T0 + 1s)));
  EXPECT_EQ(a.state(), "degraded");
  EXPECT_EQ(text_of(a.load("p:old")), "old");
  EXPECT_EQ(text_of(a.load("p:new")), "new");
  EXPECT_EQ(a.take_turn("p:other", std::nullopt), std::nullopt);  // nobody to wait for: ask alone
  a.end_turn("p:other");
}

TEST(RedisStore, AnInstanceWaitsForTheAnswerAnotherIsFetching) {
  RedisTestServer server;
  START_REDIS_OR_SKIP(server);
  AnswerStore a = store_on(server), b = store_on(server);
  ASSERT_TRUE(a.save("p:x", answer("expired", T0)));

  ASSERT_EQ(a.take_turn("p:x", T0), std::nullopt);  // a asks DigiKey
  auto waiting = std::async(std::launch::async, [&] { return b.take_turn("p:x", T0); });
  ASSERT_EQ(waiting.wait_for(200ms), std::future_status::timeout);
  a.save("p:x", answer("fresh", T0 + 1s));
  a.end_turn("p:x");
  auto got = waiting.get();
  EXPECT_EQ(text_of(got), "fresh");
  EXPECT_EQ(text_of(b.peek("p:x")), "fresh");

  // A call that failed stores nothing: the next waiter gets its own turn.
  ASSERT_EQ(a.take_turn("p:y", std::nullopt), std::nullopt);
  auto next = std::async(std::launch::async, [&] { return b.take_turn("p:y", std::nullopt); });
  ASSERT_EQ(next.wait_for(200ms), std::future_status::timeout);
  a.end_turn("p:y");
  EXPECT_EQ(next.get(), std::nullopt);
  b.end_turn("p:y");
}

TEST(RedisStore, ValuesThatAreNotAnswersReadAsNone) {
  EXPECT_EQ(text_of(decode_answer(encode_answer(answer("{}\n{}", T0)))), "{}\n{}");
  EXPECT_EQ(decode_answer(encode_answer(answer("x", T0)))->stored_at, T0);
  for (const char* value : {"", "{}", "x\n{}", "-5\n{}", "99999999999999999999\n{}"})
    EXPECT_EQ(decode_answer(value), std::nullopt) << value;
}
