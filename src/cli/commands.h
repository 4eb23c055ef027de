#pragma once
// The one-shot commands for shells, scripts and agents.
#include <cstdint>
#include <optional>
#include <string>

#include "base/result.h"

struct SearchArgs {
  std::string keyword;
  uint32_t limit = 10;  // not clamped here; the DigiKey request clamps it
  bool in_stock_only = false;
  std::optional<std::string> api;  // --api, else DIGIKEY_API
};

struct PartArgs {
  std::string part_number;
  std::optional<std::string> api;
};

struct HealthArgs {
  std::optional<std::string> api;
};

Result<Ok> run_search(const SearchArgs& args);
Result<Ok> run_part(const PartArgs& args);
Result<Ok> run_health(const HealthArgs& args);
