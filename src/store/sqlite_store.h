#pragma once
// Answers in an SQLite file (WAL mode) as well as in memory: they survive a restart, and several
// serve processes on one machine may share the file. Hits come from the memory store as ever; the
// file is read at start-up, on a miss (another process may have asked since) and written on every
// store, always on a worker. A file that fails in any way is given up with one warning, and the
// service goes on with memory alone.
#include <chrono>
#include <cstddef>
#include <functional>
#include <memory>
#include <mutex>
#include <string>

#include "base/result.h"
#include "store/memory_store.h"
#include "store/store.h"

/// The file keeps answers, expired ones included, while they are within both limits; the oldest go first.
inline constexpr std::size_t SQLITE_MAX_BYTES = 256 * 1024 * 1024;
inline constexpr std::chrono::hours SQLITE_MAX_AGE{7 * 24};

struct SqliteFile;  // the connection and its prepared statements, in sqlite_store.cc

struct SqliteStore {
  std::string path;
  /// Whose answers this store keeps (answer_kind): instances of several kinds may share the file, and each
  /// sees only its own. The file's keys are "{kind}:{key}".
  std::string kind = "answer";
  std::size_t max_bytes = SQLITE_MAX_BYTES;
  std::shared_ptr<MemoryStore> memory = std::make_shared<MemoryStore>();
  WallNow now = wall_now;
  /// Told once, with the reason, when the file fails; from then on the store is memory alone.
  std::function<void(const std::string& error)> on_failure;
  std::mutex file_lock;  // held across the file's I/O, which only workers do
  std::unique_ptr<SqliteFile> file;

  SqliteStore();
  ~SqliteStore();
};

/// Opens (or creates) the file at `store.path` and loads its newest answers into memory (as many as
/// the memory store holds). Fails with the reason ("file is not a database", "attempt to write a
/// readonly database", ...) and leaves the store without a file.
Result<Ok> open_sqlite_file(SqliteStore& store);

/// `store` behind the store interface.
AnswerStore sqlite_store(std::shared_ptr<SqliteStore> store);
