#pragma once
// The candidates for one part at one need, as the `substitutes` command, route, action and tool answer:
// the part as priced at that need, and what could take its place.
#include <cstdint>
#include <string>

#include <nlohmann/json.hpp>

#include "base/result.h"
#include "bom/resolve.h"

/// The most a substitutes question may need.
inline constexpr uint64_t MAX_SUBSTITUTES_NEED = 10'000'000;

struct SubstitutesAnswer {
  std::string part;
  uint64_t need = 0;
  PricedLine line;  // the part priced at the need; its suggestions are the candidates
};

/// Prices `part` at `need` and finds up to `limit` candidates for it, whether or not it needs them.
SubstitutesAnswer find_substitutes(const std::string& part, uint64_t need, unsigned limit, const LineLookupFn& lookup,
                                   const Resolving& resolving);

/// {"part","need","status","digikey_pn","mpn","manufacturer","lifecycle","extended_price","substitutes":[...],
/// "note"}: the line's members that say what the part is, and its suggestions as "substitutes".
nlohmann::json substitutes_answer_json(const SubstitutesAnswer& answer);
Result<SubstitutesAnswer> substitutes_answer_from_json(const nlohmann::json& value);

/// "OK: 3 substitutes for LM358 in stock for 100" (the verdict), or why there are none.
std::string substitutes_verdict(const SubstitutesAnswer& answer);
