/*
 * Tests the response cache with a clock that moves only by hand and fake DigiKey calls that count
 * themselves, so each check can tell a stored answer from a new question. The cases cover how keys
 * are spelled per locale, freshness at the ttl's edge, expired answers standing in only for
 * outages, answers another process stored reaching the cache through the store's load, the turn at
 * a key being given back however the fetch ends, and locales kept apart both in memory and in a
 * SQLite file read again after a restart.
 */
#include "service/cache.h"

#include <functional>
#include <stdexcept>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include <filesystem>
#include <unistd.h>

#include "store/sqlite_store.h"

using namespace std::chrono_literals;

namespace {

// A cache whose clock moves only when the test moves it.
struct ManualClock {
  // Starting 1000 h after the epoch leaves room to step the clock back, as the test that stores an
  // answer 60 s old does.
  WallTime now = WallTime{} + 1000h;
  void install(ResponseCache& cache) {
    // The lambda captures `this`, so the clock must outlive every use of the cache; moving `now`
    // later moves every reading the cache makes.
    cache.now = [this] { return now; };
  }
};

// One component whose DigiKey number is the query plus "-ND", so comparing a text with
// search_result_text(result_named(q)) shows which query produced it.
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
  std::optional<DigikeyError> fail;
  DigikeyApi api() {
    DigikeyApi a;
    // The call is counted before `fail` is checked, so failed asks count too; the tally of 7
    // further down rests on that.
    a.keyword_search = [this](const std::string& keyword, uint32_t, bool, const DigikeyLocale&) -> DigikeyResult<SearchResult> {
      ++searches;
      if (fail) return std::unexpected(*fail);
      return result_named(keyword);
    };
    a.part_lookup = [this](const std::string& pn, const DigikeyLocale&) -> DigikeyResult<SearchResult> {
      ++parts;
      if (fail) return std::unexpected(*fail);
      return result_named(pn);
    };
    return a;
  }
};

}  // namespace

// Fields are joined with ':' exactly as given: a leading space stays, a keyword holding ':' stays,
// and the largest uint32_t is spelled out. A locale other than the default adds
// "@site/language/currency" straight after the prefix, with no ':' before it.
TEST(CacheKeys, KeepRequestFieldsAsGiven) {
  struct Case { std::string key; const char* expected; };
  for (const auto& [key, expected] : {
           Case{search_key("LM317", 10, false), "s:LM317:10:false"},
           {search_key(" LM317", 60, true), "s: LM317:60:true"},
           {search_key("a:b", 0, false), "s:a:b:0:false"},
           {search_key("x", 4294967295u, false), "s:x:4294967295:false"},
           {part_key("296-1-ND"), "p:296-1-ND"},
           {part_key(""), "p:"},
           {search_key("LM317", 10, false, {"DE", "de", "EUR"}), "s@DE/de/EUR:LM317:10:false"},
           {part_key("296-1-ND", {"UK", "en", "GBP"}), "p@UK/en/GBP:296-1-ND"},
           // A part number that looks like another locale's key still keys the default locale apart.
           {part_key("@DE/de/EUR:X"), "p:@DE/de/EUR:X"},
       })
    EXPECT_EQ(key, expected);
}

// ttl_left rounds up to whole seconds: at 599 999 ms only 1 ms is left, yet it reads 1 s; at
// exactly the ttl the entry is no longer fresh.
TEST(ResponseCache, AHitIsFreshUntilTheTtlHasPassedSinceStoring) {
  struct Case { std::chrono::seconds ttl; std::chrono::milliseconds age; bool fresh; int ttl_left; };
  for (auto [ttl, age, fresh, ttl_left] : {Case{600s, 0ms, true, 600}, {600s, 599s, true, 1},
                                           {600s, 599999ms, true, 1}, {600s, 600s, false, 0},
                                           {600s, 3600s, false, 0}, {1s, 999ms, true, 1}, {1s, 1s, false, 0}}) {
    ResponseCache cache;
    cache.ttl = ttl;
    ManualClock clock;
    clock.install(cache);
    // The entry is stamped with the clock's present time, so the age checked below is just the
    // step added to the clock.
    cache.store.save("k", {map_body("v"), clock.now});
    clock.now += age;
    auto hit = fresh_hit(cache, "k");
    EXPECT_EQ(hit.has_value(), fresh) << ttl.count() << " " << age.count();
    if (hit) {
      EXPECT_EQ(hit->ttl_left.count(), ttl_left) << age.count();
    }
    EXPECT_EQ(entry_count(cache), 1u) << "an expired entry stays for when DigiKey cannot answer";
  }
}

// The entry is stamped 30 s ahead of the clock, as after the wall clock was set back; the age
// reads 0 s and the whole 600 s ttl remains.
TEST(ResponseCache, AClockThatWentBackMakesNoNegativeAge) {
  ResponseCache cache;
  ManualClock clock;
  clock.install(cache);
  cache.store.save("k", {map_body("v"), clock.now + 30s});
  auto hit = fresh_hit(cache, "k");
  ASSERT_TRUE(hit);
  EXPECT_EQ(hit->age, 0s);
  EXPECT_EQ(hit->ttl_left, 600s);
}

// Traced: the first search misses and is stored; 5 s later the same search is a hit aged 5 s with
// 595 s left; DigiKey has been asked once.
TEST(CachedLookups, AskDigikeyOncePerFreshKeyAndNeverStoreErrors) {
  ResponseCache cache;
  ManualClock clock;
  clock.install(cache);
  FakeDigikey fake;
  DigikeyApi api = fake.api();

  auto first = cached_search(api, cache, "LM317", 10, false);
  clock.now += 5s;
  auto again = cached_search(api, cache, "LM317", 10, false);
  ASSERT_TRUE(first.has_value());
  ASSERT_TRUE(again.has_value());
  EXPECT_EQ(first->text.get(), again->text.get());
  EXPECT_EQ((first->use == CacheUse::miss && first->stored), true);
  EXPECT_EQ((again->use == CacheUse::hit && again->age == 5s && again->ttl_left == 595s), true);
  EXPECT_EQ(fake.searches, 1);
  EXPECT_EQ(first->text->text(), search_result_text(result_named("LM317")));

  // Other limits, flags and spellings are other entries.
  (void)cached_search(api, cache, "LM317", 50, false);
  (void)cached_search(api, cache, "LM317", 10, true);
  (void)cached_search(api, cache, " LM317", 10, false);
  EXPECT_EQ(fake.searches, 4);

  (void)cached_part(api, cache, "LM317");
  (void)cached_part(api, cache, "LM317");
  EXPECT_EQ(fake.parts, 1);
  // Five entries: four searches that differ by limit, flag or spelling, plus one part look-up.
  EXPECT_EQ(entry_count(cache), 5u);

  // The LM317 entry goes from 5 s old to 605 s old, past the 600 s ttl, so DigiKey is asked again
  // and the renewed answer is fresh.
  clock.now += 600s;
  auto renewed = cached_search(api, cache, "LM317", 10, false);
  EXPECT_EQ(fake.searches, 5);
  ASSERT_TRUE(renewed);
  EXPECT_EQ(renewed->use, CacheUse::miss);
  EXPECT_TRUE(fresh_hit(cache, search_key("LM317", 10, false)));

  // An error with no status and no outage kind, which is not an outage, so it passes straight
  // through to the caller.
  fake.fail = DigikeyError{std::nullopt, "keyword is required"};
  for (int i = 0; i < 2; ++i) {
    auto failed = cached_search(api, cache, "", 10, false);
    ASSERT_FALSE(failed.has_value());
    EXPECT_EQ(failed.error().message, "keyword is required");
  }
  // Five earlier asks plus both failing calls: since errors are never stored, the second failure
  // asks DigiKey again and the entry count stays at 5.
  EXPECT_EQ(fake.searches, 7);
  EXPECT_EQ(entry_count(cache), 5u);
}

TEST(CachedLookups, AFreshAnswerSomeoneElseStoredIsUsedWithoutAskingDigikey) {
  // What another process sharing the store wrote shows up through load, not peek.
  auto memory = std::make_shared<MemoryStore>();
  MemoryStore elsewhere;
  ResponseCache cache;
  ManualClock clock;
  clock.install(cache);
  cache.store = memory_store(memory);
  // Load is replaced so the cache's own memory stays empty while load finds the entry kept in
  // `elsewhere`.
  cache.store.load = [&](const std::string& key) { return memory_get(elsewhere, key); };
  memory_put(elsewhere, search_key("x", 10, false), {map_body("{\"from\":\"elsewhere\"}"), clock.now - 60s});

  FakeDigikey fake;
  // fresh_hit never waits and so misses the entry; cached_search reaches load, finds it 60 s old
  // and answers without asking DigiKey.
  EXPECT_FALSE(fresh_hit(cache, search_key("x", 10, false)));
  auto got = cached_search(fake.api(), cache, "x", 10, false);
  ASSERT_TRUE(got);
  EXPECT_EQ(got->text->text(), "{\"from\":\"elsewhere\"}");
  EXPECT_EQ((got->use == CacheUse::hit && got->age == 60s), true);
  EXPECT_EQ(fake.searches, 0);
}

// Each case stores an answer, moves the clock to 720 s, past the 600 s ttl, then makes DigiKey
// fail. Errors with an outage kind give the old answer marked stale with its reason; the 401 and
// the missing credentials carry none and come back as the error.
TEST(CachedLookups, AnExpiredAnswerStandsInOnlyWhenDigikeyIsOut) {
  struct Case { DigikeyError error; std::optional<std::string> reason; };
  const Case cases[] = {
      {{429, "DigiKey rate limit reached; retry after 60 s", DigikeyOutage::rate_limit, 60s}, "DigiKey rate limit"},
      {{503, "DigiKey API 503: down", DigikeyOutage::server_error}, "DigiKey error 503"},
      {{std::nullopt, "DigiKey API request failed: timed out", DigikeyOutage::timeout}, "DigiKey timed out"},
      {{std::nullopt, "DigiKey API request failed: refused", DigikeyOutage::unreachable}, "DigiKey unreachable"},
      {{401, "DigiKey API 401: Bearer token is invalid"}, std::nullopt},
      {{std::nullopt, "DIGIKEY_CLIENT_ID and DIGIKEY_CLIENT_SECRET must be set"}, std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.error.message);
    ResponseCache cache;
    ManualClock clock;
    clock.install(cache);
    FakeDigikey fake;
    ASSERT_TRUE(cached_search(fake.api(), cache, "LM317", 10, false));
    clock.now += 720s;
    fake.fail = c.error;

    auto got = cached_search(fake.api(), cache, "LM317", 10, false);
    EXPECT_EQ(fake.searches, 2) << "an expired answer is no reason not to ask DigiKey";
    if (c.reason) {
      ASSERT_TRUE(got);
      EXPECT_EQ(got->use, CacheUse::stale);
      EXPECT_EQ(got->stale_reason, *c.reason);
      EXPECT_EQ(got->age, 720s);
      EXPECT_EQ(got->text->text(), search_result_text(result_named("LM317")));
    } else {
      ASSERT_FALSE(got);
      EXPECT_EQ(got.error(), c.error);
    }
    // With nothing stored, every failure is the error itself.
    auto never_asked = cached_search(fake.api(), cache, "LM358", 10, false);
    ASSERT_FALSE(never_asked);
    EXPECT_EQ(never_asked.error(), c.error);
  }
}

// take_turn returning nothing makes this instance the one that asks; each case checks that
// end_turn then runs once for the same key, whether the fetch answers, fails or throws.
TEST(CachedLookups, TheTurnAtAKeyIsGivenBackHoweverTheFetchEnds) {
  struct Case {
    const char* name;
    std::function<DigikeyResult<SearchResult>()> fetch;
  };
  const Case cases[] = {
      {"an answer", [] { return DigikeyResult<SearchResult>(result_named("x")); }},
      {"an error", [] { return DigikeyResult<SearchResult>(std::unexpected(DigikeyError{503, "down"})); }},
      {"a throw", []() -> DigikeyResult<SearchResult> { throw std::runtime_error("bad answer"); }},
  };
  for (const auto& c : cases) {
    ResponseCache cache;
    std::vector<std::string> taken, given_back;
    cache.store.take_turn = [&](const std::string& key, std::optional<WallTime>) -> std::optional<StoredAnswer> {
      taken.push_back(key);
      return std::nullopt;  // this instance asks DigiKey
    };
    cache.store.end_turn = [&](const std::string& key) { given_back.push_back(key); };
    DigikeyApi api;
    // The look-up ignores the locale and defers to the case's fetch.
    api.part_lookup = [&](const std::string&, const DigikeyLocale&) { return c.fetch(); };
    // The catch keeps the throwing case from ending the test; only the taken and given-back keys
    // are checked.
    try {
      (void)cached_part(api, cache, "x");
    } catch (const std::runtime_error&) {
    }
    EXPECT_EQ(taken, std::vector<std::string>{part_key("x")}) << c.name;
    EXPECT_EQ(given_back, std::vector<std::string>{part_key("x")}) << c.name;
  }
}

namespace {

// A DigiKey that answers in the currency asked, its prices labelled by it.
struct LocaleDigikey {
  int calls = 0;
  DigikeyApi api() {
    DigikeyApi a;
    a.keyword_search = [this](const std::string& keyword, uint32_t, bool, const DigikeyLocale& locale) {
      return answer(keyword, locale);
    };
    a.part_lookup = [this](const std::string& pn, const DigikeyLocale& locale) { return answer(pn, locale); };
    return a;
  }
  // USD is answered "$0.4200" and any other currency as its code plus " 0.3912", so euro reads
  // "EUR 0.3912"; a result in another locale also carries that locale.
  DigikeyResult<SearchResult> answer(const std::string& query, const DigikeyLocale& locale) {
    ++calls;
    SearchResult r = result_named(query);
    r.components[0].unit_price = locale.currency == "USD" ? "$0.4200" : locale.currency + " 0.3912";
    if (!is_default_locale(locale)) r.locale = locale;
    return r;
  }
};

// An error or an unreadable text becomes a readable string rather than a crash, so a wrong outcome
// shows up plainly in the comparison.
std::string unit_price_of(const DigikeyResult<CachedAnswer>& answer) {
  if (!answer) return "error: " + answer.error().message;
  auto read = search_result_from_json(nlohmann::json::parse(std::string(answer->text->data, answer->text->size)));
  return read && !read->components.empty() ? read->components[0].unit_price.value_or("none") : "unreadable";
}

}  // namespace

TEST(ResponseCache, AnAnswerInOneLocaleNeverAnswersAnother) {
  const std::string file =
      (std::filesystem::temp_directory_path() / ("orvane-locale-" + std::to_string(getpid()) + ".sqlite")).string();
  // Each call opens a new SqliteStore on the same file, so the second store knows only what the
  // first one wrote to disk, as after a restart.
  auto sqlite = [&file] {
    auto store = std::make_shared<SqliteStore>();
    store->path = file;
    EXPECT_TRUE(open_sqlite_file(*store));
    return sqlite_store(store);
  };
  struct Case {
    const char* name;
    std::function<AnswerStore()> first, second;  // the store that answers first, and after a restart
  };
  auto memory = std::make_shared<MemoryStore>();
  const Case cases[] = {
      {"memory", [&] { return memory_store(memory); }, [&] { return memory_store(memory); }},
      {"sqlite, then the file alone after a restart", sqlite, sqlite},
  };
  const DigikeyLocale euro{"DE", "de", "EUR"};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case begins without the file, so no answer from an earlier case can be a hit.
    std::filesystem::remove(file);
    LocaleDigikey digikey;
    ResponseCache cache{.store = c.first()};
    EXPECT_EQ(unit_price_of(cached_search(digikey.api(), cache, "LM317", 10, false, euro)), "EUR 0.3912");
    EXPECT_EQ(unit_price_of(cached_part(digikey.api(), cache, "LM317", euro)), "EUR 0.3912");
    ResponseCache later{.store = c.second()};
    EXPECT_EQ(unit_price_of(cached_search(digikey.api(), later, "LM317", 10, false)), "$0.4200");
    EXPECT_EQ(unit_price_of(cached_part(digikey.api(), later, "LM317")), "$0.4200");
    EXPECT_EQ(unit_price_of(cached_search(digikey.api(), later, "LM317", 10, false, {"UK", "en", "GBP"})),
              "GBP 0.3912");
    // Five asks: the euro search and part, the default search and part, and the GBP search; none
    // answered another locale's question.
    EXPECT_EQ(digikey.calls, 5);
    // Each is now a hit in its own locale.
    EXPECT_EQ(unit_price_of(cached_search(digikey.api(), later, "LM317", 10, false, euro)), "EUR 0.3912");
    EXPECT_EQ(unit_price_of(cached_search(digikey.api(), later, "LM317", 10, false)), "$0.4200");
    EXPECT_EQ(digikey.calls, 5);
    // Same currency as `euro` but another site and language, so it is another key and no hit.
    EXPECT_FALSE(fresh_hit(later, search_key("LM317", 10, false, {"FR", "fr", "EUR"})));
  }
  std::filesystem::remove(file);
  // Besides the database, SQLite may leave these journal files next to it.
  std::filesystem::remove(file + "-wal");
  std::filesystem::remove(file + "-shm");
}
