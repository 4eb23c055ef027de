#pragma once
// The one-shot commands for shells, scripts and agents.
#include <cstdint>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

#include "base/result.h"
#include "client/backend.h"
#include "digikey/component.h"
#include "digikey/locale.h"

struct SearchArgs {
  std::string keyword;
  uint32_t limit = 10;  // not clamped here; the DigiKey request clamps it
  bool in_stock_only = false;
  std::optional<std::string> api;  // --api, else DIGIKEY_API
  LocaleChoice locale;             // --site, --language, --currency, else DIGIKEY_LOCALE_*
};

struct PartArgs {
  std::string part_number;
  std::optional<std::string> api;
  LocaleChoice locale;
};

struct HealthArgs {
  std::optional<std::string> api;
};

/// A backend's answer to search or part: its string `error` member is the failure
/// (made inert, as every outside text), otherwise it must read as a SearchResult.
Result<SearchResult> read_backend_answer(const nlohmann::json& answer);

/// A search or part answer from the backend at `base`, with the note of an expired answer the
/// service gave in DigiKey's stead ("stale, 12 min old: DigiKey rate limit"), or "".
struct BackendResult {
  SearchResult result;
  std::string stale;
};
Result<BackendResult> ask_backend(const Backend& backend, const nlohmann::json& action);

/// What the one-shot commands say before they call DigiKey themselves.
extern const std::string SEARCH_NOTICE;

Result<Ok> run_search(const SearchArgs& args);
Result<Ok> run_part(const PartArgs& args);
Result<Ok> run_health(const HealthArgs& args);
