#include "service/cache.h"

#include <gtest/gtest.h>

using namespace std::chrono_literals;

namespace {

// A cache whose clock moves only when the test moves it.
struct ManualClock {
  SteadyTime now{};
  void install(ResponseCache& cache) {
    cache.now = [this] { return now; };
  }
};

JsonText text(std::string s) { return map_body(std::move(s)); }

SearchResult result_named(const std::string& query) {
  SearchResult r;
  r.query = query;
  r.count = 1;
  Component c;
  c.digikey_pn = query + "-ND";
  r.components.push_back(c);
  return r;
}

// Fake DigiKey that counts its calls and can be told to fail.
struct FakeDigikey {
  int searches = 0;
  int parts = 0;
  std::string fail;
  DigikeyApi api() {
    DigikeyApi a;
    a.keyword_search = [this](const std::string& keyword, uint32_t, bool) -> DigikeyResult<SearchResult> {
      ++searches;
      if (!fail.empty()) return std::unexpected(DigikeyError{502, fail});
      return result_named(keyword);
    };
    a.part_lookup = [this](const std::string& pn) -> DigikeyResult<SearchResult> {
      ++parts;
      if (!fail.empty()) return std::unexpected(DigikeyError{502, fail});
      return result_named(pn);
    };
    return a;
  }
};

}  // namespace

TEST(ResponseCache, ExpiresAfter600SecondsOfStorage) {
  struct Case { std::chrono::milliseconds age; bool fresh; };
  for (auto [age, fresh] : {Case{0ms, true}, {599s, true}, {599999ms, true}, {600s, false}, {3600s, false}}) {
    ResponseCache cache;
    ManualClock clock;
    clock.install(cache);
    store(cache, "k", text("v"));
    clock.now += age;
    auto hit = lookup(cache, "k");
    EXPECT_EQ(hit.has_value(), fresh) << age.count();
    EXPECT_EQ(entry_count(cache), fresh ? 1u : 0u) << "an expired entry leaves when looked up";
  }
}

TEST(ResponseCache, AHitNeitherRenewsNorCopies) {
  ResponseCache cache;
  ManualClock clock;
  clock.install(cache);
  auto stored = text("{\"a\":1}");
  store(cache, "k", stored);
  clock.now += 500s;
  auto hit = lookup(cache, "k");
  ASSERT_TRUE(hit.has_value());
  EXPECT_EQ(hit->get(), stored.get());
  clock.now += 100s;
  EXPECT_FALSE(lookup(cache, "k").has_value());
}

TEST(ResponseCache, EvictsTheFirstStoredWhenFull) {
  ResponseCache cache;
  ManualClock clock;
  clock.install(cache);
  for (size_t i = 0; i < CACHE_MAX_ENTRIES; ++i) {
    store(cache, "k" + std::to_string(i), text("v"));
    clock.now += 1s;
  }
  ASSERT_TRUE(lookup(cache, "k0").has_value());  // being read does not save it
  clock.now += 700s;                             // every entry has expired, none was swept
  EXPECT_EQ(entry_count(cache), CACHE_MAX_ENTRIES);

  store(cache, "new", text("v"));
  EXPECT_EQ(entry_count(cache), CACHE_MAX_ENTRIES);
  EXPECT_FALSE(cache.entries.contains("k0"));
  EXPECT_TRUE(cache.entries.contains("k1"));
  EXPECT_TRUE(cache.entries.contains("new"));
}

TEST(ResponseCache, KeepsStoredTextWithinItsByteBudgetOldestFirst) {
  ResponseCache cache;
  ManualClock clock;
  clock.install(cache);
  const size_t quarter = CACHE_MAX_BYTES / 4;
  for (int i = 0; i < 4; ++i) {
    store(cache, "k" + std::to_string(i), text(std::string(quarter, 'x')));
    clock.now += 1s;
  }
  EXPECT_EQ(cache.stored_bytes, CACHE_MAX_BYTES);  // exactly the budget: nothing evicted
  EXPECT_EQ(entry_count(cache), 4u);

  // Needs room for half the budget: the two oldest go, however recently they were read.
  ASSERT_TRUE(lookup(cache, "k0").has_value());
  store(cache, "big", text(std::string(2 * quarter, 'y')));
  EXPECT_FALSE(cache.entries.contains("k0"));
  EXPECT_FALSE(cache.entries.contains("k1"));
  EXPECT_TRUE(cache.entries.contains("k2") && cache.entries.contains("k3") && cache.entries.contains("big"));
  EXPECT_EQ(cache.stored_bytes, CACHE_MAX_BYTES);

  // Replacing and expiring give their bytes back.
  store(cache, "big", text("{}"));
  EXPECT_EQ(cache.stored_bytes, 2 * quarter + 2);
  clock.now += 700s;
  EXPECT_FALSE(lookup(cache, "k2").has_value());
  EXPECT_EQ(cache.stored_bytes, quarter + 2);

  // Text past the whole budget is answered but never kept, and evicts nothing.
  store(cache, "huge", text(std::string(CACHE_MAX_BYTES + 1, 'z')));
  EXPECT_FALSE(cache.entries.contains("huge"));
  EXPECT_EQ(entry_count(cache), 2u);
}

TEST(ResponseCache, StoringAnExistingKeyReplacesAndRenews) {
  ResponseCache cache;
  ManualClock clock;
  clock.install(cache);
  store(cache, "k", text("old"));
  clock.now += 599s;
  store(cache, "k", text("new"));
  clock.now += 599s;
  auto hit = lookup(cache, "k");
  ASSERT_TRUE(hit.has_value());
  EXPECT_EQ((*hit)->text(), "new");
  EXPECT_EQ(entry_count(cache), 1u);
}

TEST(CacheKeys, KeepRequestFieldsAsGiven) {
  struct Case { std::string key; const char* expected; };
  for (const auto& [key, expected] : {
           Case{search_key("LM317", 10, false), "s:LM317:10:false"},
           {search_key(" LM317", 60, true), "s: LM317:60:true"},
           {search_key("a:b", 0, false), "s:a:b:0:false"},
           {search_key("x", 4294967295u, false), "s:x:4294967295:false"},
           {part_key("296-1-ND"), "p:296-1-ND"},
           {part_key(""), "p:"},
       })
    EXPECT_EQ(key, expected);
}

TEST(CachedLookups, AskDigikeyOncePerFreshKeyAndNeverStoreErrors) {
  ResponseCache cache;
  ManualClock clock;
  clock.install(cache);
  FakeDigikey fake;
  DigikeyApi api = fake.api();

  auto first = cached_search(api, cache, "LM317", 10, false);
  auto again = cached_search(api, cache, "LM317", 10, false);
  ASSERT_TRUE(first.has_value());
  ASSERT_TRUE(again.has_value());
  EXPECT_EQ(first->get(), again->get());
  EXPECT_EQ(fake.searches, 1);
  EXPECT_EQ((*first)->text(), search_result_text(result_named("LM317")));

  // Other limits, flags and spellings are other entries.
  (void)cached_search(api, cache, "LM317", 50, false);
  (void)cached_search(api, cache, "LM317", 10, true);
  (void)cached_search(api, cache, " LM317", 10, false);
  EXPECT_EQ(fake.searches, 4);

  (void)cached_part(api, cache, "LM317");
  (void)cached_part(api, cache, "LM317");
  EXPECT_EQ(fake.parts, 1);
  EXPECT_EQ(entry_count(cache), 5u);

  clock.now += 600s;
  (void)cached_search(api, cache, "LM317", 10, false);
  EXPECT_EQ(fake.searches, 5);

  fake.fail = "keyword is required";
  for (int i = 0; i < 2; ++i) {
    auto failed = cached_search(api, cache, "", 10, false);
    ASSERT_FALSE(failed.has_value());
    EXPECT_EQ(failed.error(), (DigikeyError{502, "keyword is required"}));
  }
  EXPECT_EQ(fake.searches, 7);
  EXPECT_EQ(entry_count(cache), 5u);
}

TEST(ResponseCache, AHitSaysWhenItExpiresAndWhetherTheCacheHasChangedSince) {
  ResponseCache cache;
  ManualClock clock;
  clock.install(cache);
  store(cache, "a", text("A"));
  auto hit = lookup_hit(cache, "a");
  ASSERT_TRUE(hit.has_value());
  EXPECT_EQ(hit->expires_at, clock.now + CACHE_TTL);
  EXPECT_EQ(cache.changes->load(), hit->changes);

  lookup(cache, "a");
  EXPECT_EQ(cache.changes->load(), hit->changes) << "a look-up changes nothing";
  store(cache, "b", text("B"));
  EXPECT_NE(cache.changes->load(), hit->changes) << "a store does";
  uint64_t before_expiry = cache.changes->load();
  clock.now += CACHE_TTL;
  EXPECT_FALSE(lookup_hit(cache, "a").has_value());
  EXPECT_NE(cache.changes->load(), before_expiry) << "so does dropping an expired entry";
}
