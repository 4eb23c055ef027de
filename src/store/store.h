#pragma once
// Where the service keeps DigiKey's answers. A store is a record of calls, so that memory, a file
// and a shared server stand behind the same few operations and the service picks one at start-up.
#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "net/http_server.h"  // MappedBody

/// Compact JSON text, shared without copying between a store and the server.
using JsonText = std::shared_ptr<const MappedBody>;

/// Answers are timed by the wall clock: an age then means the same after a restart and in
/// another process sharing the store.
using WallTime = std::chrono::system_clock::time_point;
using WallNow = std::function<WallTime()>;

inline WallTime wall_now() { return std::chrono::system_clock::now(); }

/// One answer as DigiKey gave it, and when.
struct StoredAnswer {
  JsonText text;  // the compact JSON of one SearchResult
  WallTime stored_at;
};

/// Where a store keeps its answers, besides its memory.
enum class StorePlace { memory, sqlite, redis };

/// The operations of a store. How long an answer stays fresh is the caller's rule: a store hands
/// out what it has, expired or not, since an expired answer still serves when DigiKey cannot.
struct AnswerStore {
  StorePlace place = StorePlace::memory;
  /// What the store holds in memory under the key. Runs on the serving loop: never waits on
  /// anything, never takes a lock that is held across I/O.
  std::function<std::optional<StoredAnswer>(const std::string& key)> peek;
  /// The newest answer the store has under the key, wherever it keeps it. Runs on a worker.
  std::function<std::optional<StoredAnswer>(const std::string& key)> load;
  /// Keeps an answer, replacing any under the key; false when it could not be kept at all
  /// (larger than the store's whole budget). Runs on a worker.
  std::function<bool(const std::string& key, const StoredAnswer& answer)> save;
  /// Entries held in memory, expired ones included.
  std::function<std::size_t()> entry_count;

  // Set by stores that several processes share, so that one of them asks DigiKey for a key while
  // the others wait for its answer.
  /// Waits while another process asks DigiKey for `key` and returns what it stored, if it is newer
  /// than `seen`. Nothing: the caller asks DigiKey itself and calls end_turn after saving. On a worker.
  std::function<std::optional<StoredAnswer>(const std::string& key, std::optional<WallTime> seen)> take_turn;
  std::function<void(const std::string& key)> end_turn;
  /// For the health answer, when the store has something to say: "redis" or "degraded".
  std::function<std::string()> state;
  /// Moves whenever what `peek` returns may have changed, so that an answer made from it and given
  /// again by the server (HttpReuse) stops being given. Unset: such answers are never given again.
  std::shared_ptr<const std::atomic<uint64_t>> changes;
};
