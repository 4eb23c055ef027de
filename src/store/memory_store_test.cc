#include "store/memory_store.h"

#include <gtest/gtest.h>

#include <functional>

using namespace std::chrono_literals;

namespace {

StoredAnswer answer(std::string text, WallTime at) { return {map_body(std::move(text)), at}; }

const WallTime T0 = WallTime{} + 1000h;

}  // namespace

TEST(MemoryStore, EvictsTheFirstStoredWhenFullAndKeepsExpiredEntries) {
  MemoryStore memory;
  for (size_t i = 0; i < CACHE_MAX_ENTRIES; ++i)
    ASSERT_TRUE(memory_put(memory, "k" + std::to_string(i), answer("v", T0 + i * 1s)));
  ASSERT_TRUE(memory_get(memory, "k0"));  // being read does not save it
  EXPECT_EQ(memory_count(memory), CACHE_MAX_ENTRIES);

  memory_put(memory, "new", answer("v", T0 + 1h));
  EXPECT_EQ(memory_count(memory), CACHE_MAX_ENTRIES);
  EXPECT_FALSE(memory_get(memory, "k0"));
  EXPECT_TRUE(memory_get(memory, "k1"));
  EXPECT_TRUE(memory_get(memory, "new"));
}

TEST(MemoryStore, ReplacingAKeyRenewsItsTimeAndKeepsOneEntry) {
  MemoryStore memory;
  memory_put(memory, "k", answer("old", T0));
  memory_put(memory, "other", answer("x", T0 + 1s));
  memory_put(memory, "k", answer("new", T0 + 2s));
  auto got = memory_get(memory, "k");
  ASSERT_TRUE(got);
  EXPECT_EQ(got->text->text(), "new");
  EXPECT_EQ(got->stored_at, T0 + 2s);
  EXPECT_EQ(memory_count(memory), 2u);
  EXPECT_EQ(memory.stored_bytes, 4u);
}

TEST(MemoryStore, KeepsStoredTextWithinItsByteBudgetOldestFirst) {
  MemoryStore memory;
  const size_t quarter = CACHE_MAX_BYTES / 4;
  for (int i = 0; i < 4; ++i) memory_put(memory, "k" + std::to_string(i), answer(std::string(quarter, 'x'), T0 + i * 1s));
  EXPECT_EQ(memory.stored_bytes, CACHE_MAX_BYTES);  // exactly the budget: nothing evicted
  EXPECT_EQ(memory_count(memory), 4u);

  // Room for half the budget: the two oldest go, however recently they were read.
  ASSERT_TRUE(memory_get(memory, "k0"));
  memory_put(memory, "big", answer(std::string(2 * quarter, 'y'), T0 + 10s));
  EXPECT_FALSE(memory_get(memory, "k0"));
  EXPECT_FALSE(memory_get(memory, "k1"));
  EXPECT_TRUE(memory_get(memory, "k2") && memory_get(memory, "k3") && memory_get(memory, "big"));
  EXPECT_EQ(memory.stored_bytes, CACHE_MAX_BYTES);

  // Replacing gives bytes back.
  memory_put(memory, "big", answer("{}", T0 + 11s));
  EXPECT_EQ(memory.stored_bytes, 2 * quarter + 2);

  // Text past the whole budget is never kept and evicts nothing, but the entry it replaces goes.
  EXPECT_FALSE(memory_put(memory, "big", answer(std::string(CACHE_MAX_BYTES + 1, 'z'), T0 + 12s)));
  EXPECT_FALSE(memory_get(memory, "big"));
  EXPECT_EQ(memory_count(memory), 2u);
  EXPECT_EQ(memory.stored_bytes, 2 * quarter);
}

TEST(MemoryStore, AsAStoreEveryOperationSeesTheSameEntries) {
  auto memory = std::make_shared<MemoryStore>();
  AnswerStore store = memory_store(memory);
  EXPECT_FALSE(store.peek("k"));
  EXPECT_TRUE(store.save("k", answer("v", T0)));
  auto peeked = store.peek("k");
  auto loaded = store.load("k");
  ASSERT_TRUE(peeked && loaded);
  EXPECT_EQ(peeked->text.get(), loaded->text.get());  // shared, not copied
  EXPECT_EQ(store.entry_count(), 1u);
  EXPECT_EQ(memory_count(*memory), 1u);
}

TEST(MemoryStore, CountsEveryChangeToWhatPeekReadsAndNothingElse) {
  auto memory = std::make_shared<MemoryStore>();
  AnswerStore store = memory_store(memory);
  ASSERT_EQ(store.changes, memory->changes);
  const WallTime t0{};
  auto moved = [&](const std::function<void()>& step) {
    uint64_t before = store.changes->load();
    step();
    return store.changes->load() != before;
  };
  EXPECT_TRUE(moved([&] { store.save("a", answer("A", t0)); })) << "a new entry";
  EXPECT_FALSE(moved([&] { store.peek("a"); store.load("a"); store.entry_count(); })) << "reading";
  EXPECT_TRUE(moved([&] { store.save("a", answer(std::string(CACHE_MAX_BYTES + 1, 'x'), t0)); }))
      << "an answer too large to keep still takes the old one away";
  EXPECT_FALSE(store.peek("a").has_value());
}
