#pragma once
// The substitutes command: the candidates for one part at one need, priced as a BOM line would be.
#include <cstdint>
#include <optional>
#include <string>

#include "base/result.h"
#include "bom/resolve.h"

struct SubstitutesArgs {
  std::string part_number;
  uint64_t need = 1;
  unsigned limit = DEFAULT_SUGGESTIONS;
  std::string format = "json";  // json or table
  std::optional<std::string> api;
};

Result<Ok> run_substitutes(const SubstitutesArgs& args);
