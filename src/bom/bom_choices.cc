/*
 * Reads a person's chosen suggestions from JSON and applies them to a priced BOM.
 * bom_choices_from_json checks each item's shape and refuses a line chosen twice. apply_choices
 * finds each chosen line and the suggestion with that DigiKey number, takes it, and recounts the
 * totals once after every choice is applied.
 */
#include "bom/bom_choices.h"

#include <algorithm>
#include <set>

#include "base/json_members.h"
#include "base/outside_text.h"
#include "bom/resolve.h"

using nlohmann::json;

Result<std::vector<BomChoice>> bom_choices_from_json(const json& value) {
  if (!value.is_array()) return std::unexpected("choices must be an array of {line, digikey_pn}");
  std::vector<BomChoice> choices;
  std::set<uint64_t> lines;
  for (const json& item : value) {
    auto line = whole_number_member(item, "line");
    const json* pn = find_member(item, "digikey_pn");
    if (!line || !pn || !pn->is_string()) return std::unexpected("a choice must be {line, digikey_pn}");
    // std::set::insert reports false for a line already seen, so [{"line": 4, ...}, {"line": 4,
    // ...}] fails on the second item.
    if (!lines.insert(*line).second) return std::unexpected("line " + std::to_string(*line) + " is chosen twice");
    choices.push_back({*line, pn->get<std::string>()});
  }
  return choices;
}

Result<PricedBom> apply_choices(PricedBom bom, const std::vector<BomChoice>& choices) {
  for (const BomChoice& choice : choices) {
    auto line = std::ranges::find_if(bom.lines, [&](const PricedLine& l) { return l.source.line == choice.line; });
    if (line == bom.lines.end()) return std::unexpected("no line " + std::to_string(choice.line));
    // A line with no suggestions is searched as an empty list, so any choice for it fails below.
    const auto& offered = line->suggestions.value_or(std::vector<Suggestion>{});
    auto taken = std::ranges::find(offered, choice.digikey_pn, &Suggestion::digikey_pn);
    if (taken == offered.end())
      return std::unexpected("line " + std::to_string(choice.line) + " has no suggestion " +
                             outside_text(choice.digikey_pn));
    take_suggestion(*line, static_cast<std::size_t>(taken - offered.begin()));
  }
  // Totals are recounted over all lines; suggestion totals are kept only when the incoming totals
  // had them.
  bom.totals = bom_totals(bom.lines, bom.order.boards, bom.totals.total_with_suggestions.has_value());
  return bom;
}
