#pragma once
// What the app server remembers between requests, for the life of the process.
#include <atomic>
#include <cstddef>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

#include "bom/priced_bom.h"
#include "digikey/component.h"

inline constexpr std::size_t CONSOLE_CAPACITY = 500;
inline constexpr uint32_t DEFAULT_SEARCH_LIMIT = 20;

/// One eval waiting for the page to fetch it.
struct PendingEval {
  std::string id;
  std::string code;
};

/// Each mutable field has its own lock, held only for a copy or an update.
struct AppState {
  std::string backend;
  std::optional<std::string> backend_token;  // ORVANE_API_TOKEN, sent to the backend with every request
  bool dev = false;
  std::atomic<bool> shutdown_requested{false};

  std::mutex console_lock;
  std::deque<nlohmann::json> console;  // oldest first, at most CONSOLE_CAPACITY

  std::mutex last_query_lock;
  std::optional<std::string> last_query;

  std::mutex last_results_lock;
  std::optional<SearchResult> last_results;

  std::mutex last_bom_lock;
  std::optional<PricedBom> last_bom;  // the last BOM priced, or stopped, with lines priced

  std::mutex bom_stops_lock;
  uint64_t boms_started = 0;
  std::map<std::string, std::shared_ptr<std::atomic<bool>>> bom_stops;  // pricings under way, by id

  std::mutex pending_eval_lock;
  std::optional<PendingEval> pending_eval;

  std::mutex eval_results_lock;
  std::map<std::string, nlohmann::json> eval_results;
};
