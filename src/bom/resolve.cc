/*
 * Resolves BOM lines that need attention in steps that share the caller's Asker. use_alternate
 * tries the line's approved alternates in file order and replaces the line with the first that
 * prices plainly. suggest asks for candidates: substitutes of the product the primary look-up
 * found, or close matches by MPN. It ranks them by kind, looks the first few up in parallel and
 * keeps those that price plainly as suggestions. take_direct and take_suggestion then swap a
 * suggestion into the line, so they act only after suggest has filled `suggestions`. Every
 * candidate goes through price_line with the line's own order, so prices compare at the same need.
 */
#include "bom/resolve.h"

#include <algorithm>
#include <system_error>
#include <thread>
#include <tuple>

#include "base/utf8.h"

namespace {

bool is_direct(const std::string& kind) { return ascii_lower(kind) == "direct"; }

// The line's part as a candidate names it, priced by the line's own rule at its need.
PricedLine price_as(const PricedLine& line, const std::string& part, const BomOrder& order, const LineLookup& found) {
  // Only the part number changes to the candidate's. MPN and manufacturer are cleared so none of
  // the original part's identity travels with the copy.
  BomLine source = line.source;
  source.digikey_pn = part;
  source.mpn.clear();
  source.manufacturer.clear();
  return price_line(source, order, found);
}

// Kinds ranked: "Direct" first, then the others in the order DigiKey first names them, close matches last.
std::vector<std::string> kind_order(const std::vector<Substitute>& candidates) {
  // Kinds "Parametric Equivalent", "Direct", "Parametric Equivalent" give {"direct", "parametric
  // equivalent", CLOSE_MATCH}. Duplicates and close matches are skipped in the loop, so each kind
  // appears once and close matches rank last.
  std::vector<std::string> kinds = {"direct"};
  for (const Substitute& c : candidates) {
    const std::string kind = ascii_lower(c.kind);
    if (kind != CLOSE_MATCH && std::ranges::find(kinds, kind) == kinds.end()) kinds.push_back(kind);
  }
  kinds.push_back(CLOSE_MATCH);
  return kinds;
}

// A kind missing from the list ranks kinds.size(), after every listed one; the kind is lower-cased
// before the search.
std::size_t kind_rank(const std::vector<std::string>& kinds, const std::string& kind) {
  auto at = std::ranges::find(kinds, ascii_lower(kind));
  return static_cast<std::size_t>(at - kinds.begin());
}

// The product a look-up found; null when it found none.
const Component* product_of(const LineLookup& found) {
  // A found look-up with no components counts as none; only the first component is used.
  if (found.kind != LineLookup::Kind::found || found.offer.result.components.empty()) return nullptr;
  return &found.offer.result.components.front();
}

// What to ask candidates for, and whether as a close match; nothing when the line gives nothing to ask by.
std::optional<std::pair<std::string, bool>> candidate_query(const PricedLine& line, const LineLookup& primary) {
  if (const Component* product = product_of(primary)) {
    // A found product is asked for its substitutes by its DigiKey number, or by the line's part
    // when the product has none.
    return std::pair{product->digikey_pn.empty() ? line.part : product->digikey_pn, false};
  }
  const std::string_view mpn = trim_white_space(line.source.mpn);
  // Only a not-found line falls back to a close-match search, and only when its MPN is more than
  // blanks; other lines without a found product get no query.
  if (line.status == LineStatus::not_found && !mpn.empty()) return std::pair{std::string(mpn), true};
  return std::nullopt;
}

// Close matches: the keyword search's results whose part number starts with the one asked.
std::vector<Substitute> close_matches(std::vector<Substitute> found, const std::string& mpn) {
  // Asking "LM358" gives stem "lm358": "lm-358 dr2g" stems to "lm358dr2g" and stays, while "TL072"
  // goes. An empty stem drops every result.
  const std::string stem = part_stem(mpn);
  std::erase_if(found, [&stem](const Substitute& c) { return stem.empty() || !part_stem(c.mpn).starts_with(stem); });
  for (Substitute& c : found) c.kind = CLOSE_MATCH;
  return found;
}

Suggestion suggestion_of(const Substitute& candidate, const PricedLine& priced, const PricedLine& line) {
  Suggestion s{.kind = candidate.kind,
               .digikey_pn = priced.digikey_pn,
               .mpn = priced.mpn,
               .manufacturer = priced.manufacturer,
               .packaging = priced.packaging,
               .order_quantity = priced.order_quantity,
               .unit = priced.unit,
               .extended = priced.extended,
               .stock = priced.stock,
               .lifecycle = priced.lifecycle,
               .lead_time = priced.lead_time};
  // A candidate at $2.0000 against the line's $1.0000 gives +$1.0000; the difference stays unset
  // when the line is not priced.
  if (line.status == LineStatus::priced) s.difference = priced.extended - line.extended;
  return s;
}

}  // namespace

std::string part_stem(std::string_view part) {
  std::string stem;
  // Only ASCII capitals are lowered, and only spaces and dashes are skipped, so a tab inside the
  // part is kept.
  for (char c : trim_white_space(part)) {
    if (c == ' ' || c == '-') continue;
    stem += (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
  }
  return stem;
}

std::string attention_reason(const PricedLine& line) {
  switch (line.status) {
    case LineStatus::not_found: return "primary not found";
    case LineStatus::no_part_number: return "primary has no part number";
    // not_priced carries the pricing reason. A priced line then falls through to its flags in
    // fixed order, so a line both short and obsolete reports only the shortage.
    case LineStatus::not_priced: return "primary not priced: " + line.reason;
    case LineStatus::priced: break;
  }
  if (line.short_of_stock) return "primary short of stock";
  if (line.lifecycle_warning) return "primary lifecycle: " + line.lifecycle;
  if (line.marketplace) return "primary sold only by a marketplace seller";
  return {};
}

void use_alternate(PricedLine& line, const BomOrder& order, const Asker& ask) {
  if (plainly_priced(line) || line.source.alternates.empty() || line.need == 0) return;
  // Taken before the line is replaced, so the warning says why the primary was passed over.
  const std::string reason = attention_reason(line);
  for (const std::string& alternate : line.source.alternates) {
    auto found = ask.lookup(alternate);
    if (!found) return;  // asking has stopped: the primary stands
    PricedLine taken = price_as(line, alternate, order, *found);
    if (!plainly_priced(taken)) continue;
    // The alternate was priced from a copy with its part swapped in. The line's own source,
    // currency and source warnings are put back so it still reads as the BOM's line.
    taken.source = line.source;
    taken.currency = line.currency;
    taken.warnings.insert(taken.warnings.begin(), line.source.warnings.begin(), line.source.warnings.end());
    taken.warnings.push_back("alternate " + alternate + " used: " + reason);
    taken.alternate_used = AlternateUsed{.part = alternate, .reason = reason};
    line = std::move(taken);
    return;
  }
}

void suggest(PricedLine& line, const LineLookup& primary, const BomOrder& order, unsigned suggest, const Asker& ask,
             bool even_if_priced) {
  if (suggest == 0 || (plainly_priced(line) && !even_if_priced) || line.need == 0) return;
  auto query = candidate_query(line, primary);
  if (!query) return;
  // The list is created before asking, so an asked line has a list (possibly empty), while a line
  // never asked keeps none.
  line.suggestions.emplace();
  auto asked = ask.candidates(query->first, query->second);
  if (!asked || !asked->error.empty()) {
    // A stopped Asker gives no answer at all, so the note takes its reason from `stopped`.
    line.suggestions_note = "not looked up: " + (asked ? asked->error : ask.stopped());
    return;
  }
  std::vector<Substitute> candidates =
      query->second ? close_matches(std::move(asked->candidates), query->first) : std::move(asked->candidates);
  const std::vector<std::string> kinds = kind_order(candidates);
  // The stable sort keeps DigiKey's order within a kind.
  std::ranges::stable_sort(candidates, {}, [&kinds](const Substitute& c) { return kind_rank(kinds, c.kind); });

  // The first `suggest` candidates that could be offered at all, looked up together.
  const Component* own = product_of(primary);
  std::vector<const Substitute*> chosen;
  for (const Substitute& candidate : candidates) {
    if (chosen.size() == suggest) break;
    if (candidate.stock && *candidate.stock < line.need) continue;  // no packaging of it can cover the need
    // The primary's own MPN, compared case-blind, is not offered as its own substitute.
    if (own && !candidate.mpn.empty() && ascii_lower(candidate.mpn) == ascii_lower(own->mpn)) continue;
    chosen.push_back(&candidate);
  }
  std::vector<std::optional<LineLookup>> found(chosen.size());
  {
    std::vector<std::jthread> lookups;
    // Every candidate after the first gets a thread, while the first is looked up on this thread
    // meanwhile. If a thread cannot start, that look-up runs inline instead. Each thread writes
    // only its own slot of `found`, and the jthreads join when the block ends, before `found` is
    // read.
    for (std::size_t i = 1; i < chosen.size(); ++i) try {
        lookups.emplace_back([&, i] { found[i] = ask.lookup(substitute_part(*chosen[i])); });
      } catch (const std::system_error&) {
        found[i] = ask.lookup(substitute_part(*chosen[i]));
      }
    if (!chosen.empty()) found[0] = ask.lookup(substitute_part(*chosen[0]));
  }
  std::vector<std::pair<std::size_t, Suggestion>> offered;  // kind rank, suggestion
  for (std::size_t i = 0; i < chosen.size(); ++i) {
    if (!found[i]) {
      // An empty look-up sets the note but does not stop the other candidates from being offered.
      line.suggestions_note = "not looked up: " + ask.stopped();
      continue;
    }
    PricedLine priced = price_as(line, substitute_part(*chosen[i]), order, *found[i]);
    if (!plainly_priced(priced)) continue;
    // A part number offered twice keeps its first entry, which ranks no lower than the later one.
    const bool again = std::ranges::any_of(offered, [&priced](const auto& o) { return o.second.digikey_pn == priced.digikey_pn; });
    if (!again) offered.emplace_back(kind_rank(kinds, chosen[i]->kind), suggestion_of(*chosen[i], priced, line));
  }
  // Direct D1 at $3.0000, Direct D2 at $2.0000 and Parametric P1 at $0.5000 end as D2, D1, P1.
  std::ranges::stable_sort(offered, {}, [](const auto& o) { return std::tuple(o.first, o.second.extended); });
  for (auto& [rank, suggestion] : offered) line.suggestions->push_back(std::move(suggestion));
}

void take_direct(PricedLine& line) {
  if (plainly_priced(line) || !line.suggestions) return;
  // Only the first suggestion whose kind is "direct", in any case, is taken.
  auto direct = std::ranges::find_if(*line.suggestions, [](const Suggestion& s) { return is_direct(s.kind); });
  if (direct == line.suggestions->end()) return;
  take_suggestion(line, static_cast<std::size_t>(direct - line.suggestions->begin()));
}

void take_suggestion(PricedLine& line, std::size_t index) {
  // Once `substituted` is set, later calls return here, so a second swap cannot overwrite the
  // recorded original part.
  if (!line.suggestions || index >= line.suggestions->size() || line.substituted) return;
  const Suggestion* direct = &(*line.suggestions)[index];
  line.substituted = Substituted{.part = line.part, .digikey_pn = line.digikey_pn, .mpn = line.mpn,
                                 .manufacturer = line.manufacturer, .kind = direct->kind};
  // The warning names the original MPN, or the part when the line had none.
  const std::string was = line.mpn.empty() ? line.part : line.mpn;
  line.status = LineStatus::priced;
  line.reason.clear();
  line.part = direct->digikey_pn;
  line.digikey_pn = direct->digikey_pn;
  line.mpn = direct->mpn;
  line.manufacturer = direct->manufacturer;
  line.packaging = direct->packaging;
  line.order_quantity = direct->order_quantity;
  line.unit = direct->unit;
  line.extended = direct->extended;
  line.stock = direct->stock;
  line.lifecycle = direct->lifecycle;
  line.lead_time = direct->lead_time;
  line.short_of_stock = line.marketplace = line.lifecycle_warning = line.stale = false;
  // Warnings restart from the source's, so those that pricing the primary added are dropped.
  line.warnings = line.source.warnings;
  line.warnings.push_back(direct->kind == CLOSE_MATCH ? "substituted: close match for " + was
                                                     : "substituted: DigiKey's " + direct->kind + " substitute for " + was);
}
