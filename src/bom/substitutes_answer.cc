/*
 * Prices one part at a given need, gathers candidates that could take its place, and turns that
 * answer into JSON, back from JSON, and into a one-line verdict. find_substitutes builds a
 * one-line sheet around the part and prices it with price_line. It then runs suggest with an Asker
 * whose lookups share a stop reason under a mutex, since candidates are looked up together.
 * substitutes_answer_json keeps the priced line's identifying members and renames its suggestions
 * to "substitutes". substitutes_answer_from_json fills back the line members that JSON leaves out,
 * so priced_line_from_json can read it.
 */
#include "bom/substitutes_answer.h"

#include <mutex>

#include "base/json_members.h"
#include "base/utf8.h"
#include "bom/priced_bom_json.h"

using nlohmann::json;

SubstitutesAnswer find_substitutes(const std::string& part, uint64_t need, unsigned limit, const LineLookupFn& lookup,
                                   const Resolving& resolving) {
  BomLine source{.line = 1, .quantity = need, .source_lines = {1}};
  // DigiKey's own part numbers end in "-ND"; anything else is taken for the manufacturer's.
  (ascii_lower(part).ends_with("-nd") ? source.digikey_pn : source.mpn) = part;
  const BomOrder order{};
  // The primary lookup runs before the Asker exists, so the shared stop never skips it. Its result
  // prices the line and decides below whether candidates are sought.
  LineLookup primary = lookup(part);
  SubstitutesAnswer answer{.part = part, .need = need, .line = price_line(source, order, primary)};
  // Candidates are looked up together: the stop is shared.
  std::mutex lock;
  std::string stopped;
  // An empty reason means lookups may go on; the lock is needed because the lookup lambda below
  // writes it.
  auto stop_reason = [&] {
    std::lock_guard guard(lock);
    return stopped;
  };
  const Asker ask{
      .lookup = [&](const std::string& p) -> std::optional<LineLookup> {
        // Once any lookup has been rate limited, later ones return nullopt without calling
        // `lookup` at all.
        if (!stop_reason().empty()) return std::nullopt;
        LineLookup found = lookup(p);
        std::lock_guard guard(lock);
        // Only the first rate-limited answer sets the reason. An answer without error text gets a
        // fixed one, so a set reason is never empty; the answer itself is still returned.
        if (found.rate_limited && stopped.empty()) stopped = found.error.empty() ? "DigiKey rate limit" : found.error;
        return found;
      },
      .candidates = [&](const std::string& p, bool close) -> std::optional<CandidateLookup> {
        // `close` selects the close-match source over the substitutes source. An unset source
        // gives an answer carrying the error "not available", not nullopt.
        const CandidateLookupFn& fn = close ? resolving.close_matches : resolving.substitutes;
        if (!fn) return CandidateLookup{.error = "not available"};
        return fn(p);
      },
      .stopped = stop_reason};
  // The lambdas capture `lock`, `stopped` and the lookup functions by reference, which holds
  // because suggest runs before the return.
  if (primary.kind != LineLookup::Kind::failed) suggest(answer.line, primary, order, limit, ask, true);
  return answer;
}

json substitutes_answer_json(const SubstitutesAnswer& answer) {
  const json line = priced_line_json(answer.line);
  json out = {{"part", answer.part}, {"need", answer.need}};
  // Only these members are copied, and only when priced_line_json wrote them; references,
  // footprint, line number and the like are dropped.
  for (const char* name : {"status", "reason", "digikey_pn", "mpn", "manufacturer", "lifecycle", "packaging",
                           "order_quantity", "unit_price", "extended_price", "stock", "short_of_stock", "warnings"})
    if (line.contains(name)) out[name] = line[name];
  // A line without suggestions still yields an empty "substitutes" array.
  out["substitutes"] = line.contains("suggestions") ? line["suggestions"] : json::array();
  if (line.contains("suggestions_note")) out["note"] = line["suggestions_note"];
  return out;
}

Result<SubstitutesAnswer> substitutes_answer_from_json(const json& value) {
  if (!value.is_object()) return std::unexpected("the answer is not an object");
  auto need = whole_number_member(value, "need");
  if (!need) return std::unexpected("\"need\" is missing or not a whole number");
  // The line's reader wants what a line carries; the answer leaves out what says nothing of the part.
  json line = value;
  for (const char* name : {"references", "value", "footprint", "description", "lead_time"}) line[name] = "";
  line["line"] = 1;
  line["quantity"] = *need;
  line["marketplace"] = line["stale"] = line["lifecycle_warning"] = false;
  if (!line.contains("warnings")) line["warnings"] = json::array();
  // The renames of substitutes_answer_json are undone: "substitutes" back to "suggestions", "note"
  // back to "suggestions_note".
  line["suggestions"] = value.contains("substitutes") ? value["substitutes"] : json::array();
  if (value.contains("note")) line["suggestions_note"] = value["note"];
  auto priced = priced_line_from_json(line);
  if (!priced) return std::unexpected(priced.error());
  return SubstitutesAnswer{.part = priced->part, .need = *need, .line = std::move(*priced)};
}

std::string substitutes_verdict(const SubstitutesAnswer& answer) {
  // A line without suggestions counts as 0. One gives "1 substitute for LM358 in stock for 100";
  // any other count uses the plural.
  const std::size_t n = answer.line.suggestions ? answer.line.suggestions->size() : 0;
  const std::string what = std::to_string(n) + (n == 1 ? " substitute" : " substitutes") + " for " + answer.part +
                           " in stock for " + std::to_string(answer.need);
  if (!answer.line.suggestions_note.empty()) return what + " (" + answer.line.suggestions_note + ")";
  return what;
}
