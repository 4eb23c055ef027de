#include "store/sqlite_store.h"

#include <sqlite3.h>

#include <optional>
#include <vector>

namespace {

// A writer waits this long for another process's write before the file counts as locked.
constexpr int BUSY_TIMEOUT_MS = 2000;

const char* const SCHEMA =
    "CREATE TABLE IF NOT EXISTS answers ("
    " key BLOB PRIMARY KEY NOT NULL,"
    " stored_at_ms INTEGER NOT NULL,"
    " size INTEGER NOT NULL,"
    " body BLOB NOT NULL);"
    // Age order and sizes without reading the bodies: for trimming and for the start-up load.
    "CREATE INDEX IF NOT EXISTS answers_by_age ON answers (stored_at_ms, size);";

int64_t to_ms(WallTime t) {
  return std::chrono::duration_cast<std::chrono::milliseconds>(t.time_since_epoch()).count();
}

WallTime from_ms(int64_t ms) { return WallTime(std::chrono::milliseconds(ms)); }

struct Statement {
  sqlite3_stmt* stmt = nullptr;
  Statement() = default;
  Statement(const Statement&) = delete;
  Statement& operator=(const Statement&) = delete;
  ~Statement() { sqlite3_finalize(stmt); }
};

// Leaves the statement ready for its next use whatever happened.
struct Use {
  sqlite3_stmt* stmt;
  explicit Use(Statement& s) : stmt(s.stmt) {}
  Use(const Use&) = delete;
  Use& operator=(const Use&) = delete;
  ~Use() {
    sqlite3_reset(stmt);
    sqlite3_clear_bindings(stmt);
  }
};

}  // namespace

struct SqliteFile {
  sqlite3* db = nullptr;
  Statement find, upsert, expire, total, oldest, remove, begin, commit, rollback;
  ~SqliteFile() {
    // Statements go before the connection they belong to.
    for (Statement* s : {&find, &upsert, &expire, &total, &oldest, &remove, &begin, &commit, &rollback}) {
      sqlite3_finalize(s->stmt);
      s->stmt = nullptr;
    }
    sqlite3_close(db);
  }
  std::string error() const { return db ? sqlite3_errmsg(db) : "out of memory"; }
};

namespace {

Result<Ok> prepare(SqliteFile& f, Statement& s, const char* sql) {
  if (sqlite3_prepare_v2(f.db, sql, -1, &s.stmt, nullptr) != SQLITE_OK) return std::unexpected(f.error());
  return Ok{};
}

Result<Ok> step_done(SqliteFile& f, Statement& s) {
  Use use(s);
  if (sqlite3_step(s.stmt) != SQLITE_DONE) return std::unexpected(f.error());
  return Ok{};
}

Result<std::unique_ptr<SqliteFile>> open_file(const std::string& path) {
  auto f = std::make_unique<SqliteFile>();
  if (sqlite3_open_v2(path.c_str(), &f->db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_NOMUTEX,
                      nullptr) != SQLITE_OK)
    return std::unexpected(f->error());
  sqlite3_busy_timeout(f->db, BUSY_TIMEOUT_MS);
  // The first statement reads the header: this is where a file that is no database shows.
  // NORMAL durability in WAL mode: a commit does not wait for the disk, and a crash may lose the
  // last answers but never the file.
  char* message = nullptr;
  const char* setup = "PRAGMA journal_mode=WAL; PRAGMA synchronous=NORMAL;";
  if (sqlite3_exec(f->db, setup, nullptr, nullptr, &message) != SQLITE_OK ||
      sqlite3_exec(f->db, SCHEMA, nullptr, nullptr, &message) != SQLITE_OK) {
    std::string reason = message ? message : f->error();
    sqlite3_free(message);
    return std::unexpected(reason);
  }
  if (sqlite3_db_readonly(f->db, "main") == 1) return std::unexpected("attempt to write a readonly database");
  for (auto [statement, sql] : {
           std::pair{&f->find, "SELECT body, stored_at_ms FROM answers WHERE key = ?1 AND stored_at_ms >= ?2"},
           {&f->upsert, "INSERT OR REPLACE INTO answers (key, stored_at_ms, size, body) VALUES (?1, ?2, ?3, ?4)"},
           {&f->expire, "DELETE FROM answers WHERE stored_at_ms < ?1"},
           {&f->total, "SELECT COALESCE(SUM(size), 0) FROM answers"},
           {&f->oldest, "SELECT key, size FROM answers ORDER BY stored_at_ms LIMIT 1"},
           {&f->remove, "DELETE FROM answers WHERE key = ?1"},
           {&f->begin, "BEGIN IMMEDIATE"},
           {&f->commit, "COMMIT"},
           {&f->rollback, "ROLLBACK"},
       })
    if (auto prepared = prepare(*f, *statement, sql); !prepared) return std::unexpected(prepared.error());
  return f;
}

int64_t oldest_kept_ms(const SqliteStore& store) { return to_ms(store.now() - SQLITE_MAX_AGE); }

std::string prefix_of(const SqliteStore& store) { return store.kind + ":"; }
std::string file_key(const SqliteStore& store, const std::string& key) { return prefix_of(store) + key; }

// Called with file_lock held: the file is closed for good and its owner told once.
void give_up(SqliteStore& store, const std::string& error) {
  store.file.reset();
  if (store.on_failure) store.on_failure(error);
}

Result<std::optional<StoredAnswer>> read_answer(SqliteStore& store, const std::string& memory_key) {
  SqliteFile& f = *store.file;
  const std::string key = file_key(store, memory_key);
  Use use(f.find);
  sqlite3_bind_blob(f.find.stmt, 1, key.data(), static_cast<int>(key.size()), SQLITE_STATIC);
  sqlite3_bind_int64(f.find.stmt, 2, oldest_kept_ms(store));
  int rc = sqlite3_step(f.find.stmt);
  if (rc == SQLITE_DONE) return std::nullopt;
  if (rc != SQLITE_ROW) return std::unexpected(f.error());
  const char* body = static_cast<const char*>(sqlite3_column_blob(f.find.stmt, 0));
  std::string text(body ? body : "", static_cast<size_t>(sqlite3_column_bytes(f.find.stmt, 0)));
  return StoredAnswer{map_body(std::move(text)), from_ms(sqlite3_column_int64(f.find.stmt, 1))};
}

// Drops what is past its age, then the oldest answers while the file is over its budget.
Result<Ok> trim(SqliteStore& store) {
  SqliteFile& f = *store.file;
  {
    Use use(f.expire);
    sqlite3_bind_int64(f.expire.stmt, 1, oldest_kept_ms(store));
    if (sqlite3_step(f.expire.stmt) != SQLITE_DONE) return std::unexpected(f.error());
  }
  int64_t total = 0;
  {
    Use use(f.total);
    if (sqlite3_step(f.total.stmt) != SQLITE_ROW) return std::unexpected(f.error());
    total = sqlite3_column_int64(f.total.stmt, 0);
  }
  while (total > static_cast<int64_t>(store.max_bytes)) {
    std::string key;
    {
      Use use(f.oldest);
      if (sqlite3_step(f.oldest.stmt) != SQLITE_ROW) return std::unexpected(f.error());
      const char* k = static_cast<const char*>(sqlite3_column_blob(f.oldest.stmt, 0));
      key.assign(k ? k : "", static_cast<size_t>(sqlite3_column_bytes(f.oldest.stmt, 0)));
      total -= sqlite3_column_int64(f.oldest.stmt, 1);
    }
    Use use(f.remove);
    sqlite3_bind_blob(f.remove.stmt, 1, key.data(), static_cast<int>(key.size()), SQLITE_STATIC);
    if (sqlite3_step(f.remove.stmt) != SQLITE_DONE) return std::unexpected(f.error());
  }
  return Ok{};
}

Result<bool> write_answer(SqliteStore& store, const std::string& memory_key, const StoredAnswer& answer) {
  SqliteFile& f = *store.file;
  const std::string key = file_key(store, memory_key);
  const std::string_view text = answer.text->text();
  if (auto begun = step_done(f, f.begin); !begun) return std::unexpected(begun.error());
  auto written = [&]() -> Result<bool> {
    if (text.size() > store.max_bytes) {
      // Never kept, but an older answer under the key must not outlive it.
      Use use(f.remove);
      sqlite3_bind_blob(f.remove.stmt, 1, key.data(), static_cast<int>(key.size()), SQLITE_STATIC);
      if (sqlite3_step(f.remove.stmt) != SQLITE_DONE) return std::unexpected(f.error());
      return false;
    }
    {
      Use use(f.upsert);
      sqlite3_bind_blob(f.upsert.stmt, 1, key.data(), static_cast<int>(key.size()), SQLITE_STATIC);
      sqlite3_bind_int64(f.upsert.stmt, 2, to_ms(answer.stored_at));
      sqlite3_bind_int64(f.upsert.stmt, 3, static_cast<int64_t>(text.size()));
      sqlite3_bind_blob64(f.upsert.stmt, 4, text.data(), text.size(), SQLITE_STATIC);
      if (sqlite3_step(f.upsert.stmt) != SQLITE_DONE) return std::unexpected(f.error());
    }
    if (auto trimmed = trim(store); !trimmed) return std::unexpected(trimmed.error());
    return true;
  }();
  if (!written) {
    (void)step_done(f, f.rollback);
    return written;
  }
  if (auto committed = step_done(f, f.commit); !committed) {
    (void)step_done(f, f.rollback);
    return std::unexpected(committed.error());
  }
  return written;
}

// The newest answers of the store's kind, oldest first, so that the memory store keeps the newest should
// they not all fit. Keys from before answers had kinds have no prefix, and are left to age out.
Result<std::vector<std::pair<std::string, StoredAnswer>>> newest_answers(SqliteStore& store) {
  SqliteFile& f = *store.file;
  Statement s;
  if (auto prepared = prepare(f,
                              s,
                              "SELECT key, body, stored_at_ms FROM (SELECT key, body, stored_at_ms FROM answers "
                              "WHERE stored_at_ms >= ?1 AND substr(key, 1, ?3) = ?4 "
                              "ORDER BY stored_at_ms DESC LIMIT ?2) ORDER BY stored_at_ms");
      !prepared)
    return std::unexpected(prepared.error());
  const std::string prefix = prefix_of(store);
  sqlite3_bind_int64(s.stmt, 1, oldest_kept_ms(store));
  sqlite3_bind_int64(s.stmt, 2, static_cast<int64_t>(CACHE_MAX_ENTRIES));
  sqlite3_bind_int64(s.stmt, 3, static_cast<int64_t>(prefix.size()));
  sqlite3_bind_blob(s.stmt, 4, prefix.data(), static_cast<int>(prefix.size()), SQLITE_STATIC);
  std::vector<std::pair<std::string, StoredAnswer>> out;
  int rc;
  while ((rc = sqlite3_step(s.stmt)) == SQLITE_ROW) {
    auto blob = [&](int column) {
      const char* data = static_cast<const char*>(sqlite3_column_blob(s.stmt, column));
      return std::string(data ? data : "", static_cast<size_t>(sqlite3_column_bytes(s.stmt, column)));
    };
    out.emplace_back(blob(0).substr(prefix.size()),
                     StoredAnswer{map_body(blob(1)), from_ms(sqlite3_column_int64(s.stmt, 2))});
  }
  if (rc != SQLITE_DONE) return std::unexpected(f.error());
  return out;
}

}  // namespace

SqliteStore::SqliteStore() = default;
SqliteStore::~SqliteStore() = default;

Result<Ok> open_sqlite_file(SqliteStore& store) {
  std::lock_guard hold(store.file_lock);
  auto file = open_file(store.path);
  if (!file) return std::unexpected(file.error());
  store.file = std::move(*file);
  auto newest = newest_answers(store);
  if (!newest) {
    store.file.reset();
    return std::unexpected(newest.error());
  }
  for (auto& [key, answer] : *newest) memory_put(*store.memory, key, std::move(answer));
  return Ok{};
}

AnswerStore sqlite_store(std::shared_ptr<SqliteStore> store) {
  MemoryStore& memory = *store->memory;
  return AnswerStore{
      .place = StorePlace::sqlite,
      .peek = [&memory, store](const std::string& key) { return memory_get(memory, key); },
      .load =
          [store](const std::string& key) {
            std::optional<StoredAnswer> held = memory_get(*store->memory, key);
            std::lock_guard hold(store->file_lock);
            if (!store->file) return held;
            auto read = read_answer(*store, key);
            if (!read) {
              give_up(*store, read.error());
              return held;
            }
            // Another process stored a newer answer: from now on it is answered from memory here too.
            if (*read && (!held || (*read)->stored_at > held->stored_at)) {
              memory_put(*store->memory, key, **read);
              return *read;
            }
            return held;
          },
      .save =
          [store](const std::string& key, const StoredAnswer& answer) {
            bool kept = memory_put(*store->memory, key, answer);
            std::lock_guard hold(store->file_lock);
            if (!store->file) return kept;
            auto written = write_answer(*store, key, answer);
            if (!written) {
              give_up(*store, written.error());
              return kept;
            }
            return kept || *written;
          },
      .entry_count = [&memory, store] { return memory_count(memory); },
      .changes = memory.changes,
  };
}
