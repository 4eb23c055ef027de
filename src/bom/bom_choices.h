#pragma once
// Suggestions a person chose for a priced BOM's lines, applied by the pricing code so that the lines and
// totals a page shows are the ones the command would write.
#include <cstdint>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "base/result.h"
#include "bom/priced_bom.h"

/// The line (by its file line) takes its suggestion with this DigiKey number.
struct BomChoice {
  uint64_t line = 0;
  std::string digikey_pn;
  bool operator==(const BomChoice&) const = default;
};

/// Reads [{"line": 4, "digikey_pn": "296-1411-5-ND"}, ...]; at most one choice a line.
Result<std::vector<BomChoice>> bom_choices_from_json(const nlohmann::json& value);

/// The BOM with each choice taken and its totals counted again; a choice naming no line, or no suggestion of
/// its line, is the error.
Result<PricedBom> apply_choices(PricedBom bom, const std::vector<BomChoice>& choices);
