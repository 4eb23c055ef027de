#include "store/sqlite_store.h"

#include <sqlite3.h>
#include <stdlib.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include <gtest/gtest.h>

using namespace std::chrono_literals;

namespace {

class SqliteStoreTest : public ::testing::Test {
 protected:
  std::filesystem::path dir;
  std::string path;
  WallTime now = WallTime{} + 480000h;
  std::vector<std::string> failures;

  void SetUp() override {
    char tmpl[] = "/tmp/sqlite-store-test.XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    dir = tmpl;
    path = (dir / "cache.db").string();
  }
  void TearDown() override { std::filesystem::remove_all(dir); }

  // A store on `path` as a serve process opens it; the shared pointer keeps it for the calls.
  std::shared_ptr<SqliteStore> make(bool expect_open = true, const std::string& kind = "answer") {
    auto store = std::make_shared<SqliteStore>();
    store->path = path;
    store->kind = kind;
    store->now = [this] { return now; };
    store->on_failure = [this](const std::string& error) { failures.push_back(error); };
    auto opened = open_sqlite_file(*store);
    EXPECT_EQ(opened.has_value(), expect_open) << (opened ? "" : opened.error());
    return store;
  }

  StoredAnswer answer(std::string text, WallTime at) { return {map_body(std::move(text)), at}; }

  static std::string text_of(const std::optional<StoredAnswer>& a) { return a ? std::string(a->text->text()) : "(none)"; }
};

}  // namespace

TEST_F(SqliteStoreTest, AnswersSurviveARestartAndKeepTheirTime) {
  {
    AnswerStore store = sqlite_store(make());
    EXPECT_TRUE(store.save("s:lm317:10:false", answer(R"({"query":"lm317"})", now - 100s)));
    EXPECT_TRUE(store.save("p:x", answer(R"({"query":"x"})", now)));
  }
  AnswerStore again = sqlite_store(make());
  auto loaded = again.peek("s:lm317:10:false");  // in memory from the start: a hit needs no file
  EXPECT_EQ(text_of(loaded), R"({"query":"lm317"})");
  EXPECT_EQ(loaded->stored_at, now - 100s);
  EXPECT_EQ(again.entry_count(), 2u);
  EXPECT_TRUE(failures.empty());
}

TEST_F(SqliteStoreTest, TwoProcessesShareTheFile) {
  auto a_store = make();
  auto b_store = make();
  AnswerStore a = sqlite_store(a_store);
  AnswerStore b = sqlite_store(b_store);

  a.save("k", answer("from a", now));
  EXPECT_EQ(text_of(b.peek("k")), "(none)") << "the loop never reads the file";
  EXPECT_EQ(text_of(b.load("k")), "from a");
  EXPECT_EQ(text_of(b.peek("k")), "from a") << "what load found is answered from memory next time";

  // A newer answer in the file wins over an older one in memory; an older one does not.
  a.save("k", answer("newer from a", now + 5s));
  EXPECT_EQ(text_of(b.load("k")), "newer from a");
  b.save("k", answer("newest from b", now + 9s));
  EXPECT_EQ(text_of(a.load("k")), "newest from b");
  EXPECT_TRUE(failures.empty());
}

TEST_F(SqliteStoreTest, TheFileKeepsAWeekWithinItsByteBudgetOldestFirst) {
  auto handle = make();
  handle->max_bytes = 10;
  AnswerStore store = sqlite_store(handle);
  store.save("week-old", answer("w", now - SQLITE_MAX_AGE - 1s));
  store.save("a", answer("aaaa", now - 30s));
  store.save("b", answer("bbbb", now - 20s));
  store.save("c", answer("cccc", now - 10s));  // 12 bytes: "a" must go

  AnswerStore reopened = sqlite_store(make());
  EXPECT_EQ(text_of(reopened.load("week-old")), "(none)");
  EXPECT_EQ(text_of(reopened.load("a")), "(none)");
  EXPECT_EQ(text_of(reopened.load("b")), "bbbb");
  EXPECT_EQ(text_of(reopened.load("c")), "cccc");

  // Larger than the whole budget: not kept, and the answer it replaces goes too.
  EXPECT_FALSE(store.save("b", answer(std::string(CACHE_MAX_BYTES + 1, 'x'), now)));
  EXPECT_EQ(text_of(sqlite_store(make()).load("b")), "(none)");
  EXPECT_TRUE(failures.empty());
}

TEST_F(SqliteStoreTest, AFileThatIsNoDatabaseIsRefusedAtOpening) {
  std::ofstream(path) << std::string(8192, 'x');
  auto store = make(/*expect_open=*/false);
  auto opened = open_sqlite_file(*store);
  ASSERT_FALSE(opened);
  EXPECT_EQ(opened.error(), "file is not a database");
}

TEST_F(SqliteStoreTest, AFileThatFailsLaterIsGivenUpWithOneReportAndMemoryCarriesOn) {
  auto handle = make();
  AnswerStore store = sqlite_store(handle);
  store.save("before", answer("1", now));

  // Another process holds the file's write lock for longer than a writer waits.
  sqlite3* other = nullptr;
  ASSERT_EQ(sqlite3_open(path.c_str(), &other), SQLITE_OK);
  ASSERT_EQ(sqlite3_exec(other, "BEGIN EXCLUSIVE", nullptr, nullptr, nullptr), SQLITE_OK);
  EXPECT_TRUE(store.save("during", answer("2", now)));
  EXPECT_TRUE(store.save("after", answer("3", now)));
  sqlite3_exec(other, "ROLLBACK", nullptr, nullptr, nullptr);
  sqlite3_close(other);

  EXPECT_EQ(failures, std::vector<std::string>{"database is locked"});
  EXPECT_EQ(text_of(store.load("during")), "2");
  EXPECT_EQ(text_of(store.peek("after")), "3");
  EXPECT_EQ(store.entry_count(), 3u);
  AnswerStore reopened = sqlite_store(make());
  EXPECT_EQ(text_of(reopened.load("before")), "1");
  EXPECT_EQ(text_of(reopened.load("during")), "(none)");
}

TEST_F(SqliteStoreTest, InstancesOfAnotherKindSharingTheFileNeverSeeItsAnswers) {
  AnswerStore production = sqlite_store(make(true, "answer:production"));
  AnswerStore sandbox = sqlite_store(make(true, "answer:sandbox"));
  production.save("s:lm317:10:false", answer("production's", now));
  EXPECT_EQ(text_of(sandbox.load("s:lm317:10:false")), "(none)");
  sandbox.save("s:lm317:10:false", answer("sandbox's", now + 1s));
  EXPECT_EQ(text_of(production.load("s:lm317:10:false")), "production's");

  // A file written before answers had kinds: its keys are nobody's, and nothing of it is read.
  sqlite3* db = nullptr;
  ASSERT_EQ(sqlite3_open(path.c_str(), &db), SQLITE_OK);
  ASSERT_EQ(sqlite3_exec(db,
                         "INSERT INTO answers (key, stored_at_ms, size, body) VALUES "
                         "(CAST('p:old' AS BLOB), 1728000000000, 3, CAST('old' AS BLOB))",
                         nullptr, nullptr, nullptr),
            SQLITE_OK);
  sqlite3_close(db);

  for (const char* kind : {"answer:production", "answer:sandbox"}) {
    AnswerStore reopened = sqlite_store(make(true, kind));
    EXPECT_EQ(reopened.entry_count(), 1u) << kind;
    EXPECT_EQ(text_of(reopened.peek("s:lm317:10:false")),
              std::string(kind) == "answer:production" ? "production's" : "sandbox's");
    EXPECT_EQ(text_of(reopened.load("p:old")), "(none)") << kind;
  }
  EXPECT_TRUE(failures.empty());
}
