#include <algorithm>
#include <charconv>
#include <limits>
#include <tuple>

#include "base/utf8.h"
#include "bom/priced_bom.h"
#include "bom/pricing.h"

namespace {

// How one packaging would fill the need.
struct Offer {
  size_t index = 0;  // in DigiKey's order
  uint64_t order = 0;
  Micros unit = 0;
  Micros extended = 0;
  uint64_t ordered_up_from = 0;  // the order before ordering up to a cheaper break; 0: not ordered up
  bool covered = false;          // the stock covers the order
  bool reel_fee = false;
  bool marketplace = false;
};

std::optional<uint64_t> round_up(uint64_t qty, uint64_t step) {
  const uint64_t rest = step > 1 ? qty % step : 0;
  if (rest == 0) return qty;
  if (qty > std::numeric_limits<uint64_t>::max() - (step - rest)) return std::nullopt;
  return qty + (step - rest);
}

// A break of $0 is no price, whatever sent it.
bool usable(const PriceBreak& b) { return b.unit > 0; }

// The unit price of the break with the largest quantity not above `qty`.
std::optional<Micros> unit_for(const Packaging& p, uint64_t qty) {
  const PriceBreak* best = nullptr;
  for (const PriceBreak& b : p.breaks)
    if (usable(b) && b.qty <= qty && (!best || b.qty > best->qty)) best = &b;
  if (!best) return std::nullopt;
  return best->unit;
}

// Unit × quantity + the reel fee, unless it passes MAX_LINE_AMOUNT.
std::optional<Micros> extended_for(Micros unit, uint64_t qty, const Packaging& p) {
  const unsigned __int128 fee = p.reel_fee && *p.reel_fee > 0 ? static_cast<uint64_t>(*p.reel_fee) : 0;
  const unsigned __int128 amount = static_cast<unsigned __int128>(static_cast<uint64_t>(unit)) * qty + fee;
  if (amount > static_cast<unsigned __int128>(MAX_LINE_AMOUNT)) return std::nullopt;
  return static_cast<Micros>(amount);
}

// Nothing when the packaging has no price break, or its order would cost more than a line may.
std::optional<Offer> offer_of(const Packaging& p, size_t index, uint64_t need) {
  std::vector<uint64_t> break_qtys;
  for (const PriceBreak& b : p.breaks)
    if (usable(b)) break_qtys.push_back(b.qty);
  if (break_qtys.empty()) return std::nullopt;
  std::sort(break_qtys.begin(), break_qtys.end());
  const uint64_t smallest = std::max<uint64_t>(break_qtys.front(), 1);
  const uint64_t min_order = p.min_order && *p.min_order > 0 ? *p.min_order : smallest;
  // A full reel or tray is sold only whole.
  const uint64_t step = p.min_order && p.standard_package && *p.min_order == *p.standard_package ? *p.min_order : 1;
  // Below the smallest break there is no price to pay.
  auto order = round_up(std::max({need, min_order, smallest}), step);
  if (!order) return std::nullopt;
  auto unit = unit_for(p, *order);
  auto extended = unit ? extended_for(*unit, *order, p) : std::nullopt;
  if (!extended) return std::nullopt;
  const uint64_t stock = p.stock.value_or(0);
  Offer best{.index = index, .order = *order, .unit = *unit, .extended = *extended};
  // An order the stock covers is ordered up only within the stock, so that a saving never makes it
  // short; one that is short already waits for the backorder either way.
  const uint64_t ceiling = stock >= *order ? stock : std::numeric_limits<uint64_t>::max();
  for (uint64_t qty : break_qtys) {
    if (qty <= *order) continue;
    auto up = round_up(qty, step);
    if (!up || *up > ceiling) continue;
    auto up_unit = unit_for(p, *up);
    auto up_extended = up_unit ? extended_for(*up_unit, *up, p) : std::nullopt;
    if (up_extended && *up_extended < best.extended) {
      best.order = *up;
      best.unit = *up_unit;
      best.extended = *up_extended;
      best.ordered_up_from = *order;
    }
  }
  best.covered = stock >= best.order;
  best.reel_fee = p.reel_fee && *p.reel_fee > 0;
  best.marketplace = p.marketplace;
  return best;
}

// Cheaper; at an equal price fewer units, then no reel fee, then DigiKey's order.
bool better(const Offer& a, const Offer& b) {
  return std::tuple(a.extended, a.order, a.reel_fee, a.index) < std::tuple(b.extended, b.order, b.reel_fee, b.index);
}

// The best of the offers that `pick` accepts.
template <class Pick>
const Offer* cheapest(const std::vector<Offer>& offers, Pick pick) {
  const Offer* best = nullptr;
  for (const Offer& o : offers)
    if (pick(o) && (!best || better(o, *best))) best = &o;
  return best;
}

std::string age_text(uint64_t s) {
  return s < 60          ? std::to_string(s) + " s"
         : s < 120 * 60  ? std::to_string(s / 60) + " min"
         : s < 48 * 3600 ? std::to_string(s / 3600) + " h"
                         : std::to_string(s / 86400) + " days";
}

std::string given_or(const std::string& given, const std::string& fallback) {
  return trim_white_space(given).empty() ? fallback : given;
}

void not_priced(PricedLine& priced, std::string reason) {
  priced.status = LineStatus::not_priced;
  priced.reason = std::move(reason);
  priced.warnings.push_back(priced.reason);
}

}  // namespace

std::string_view line_status_name(LineStatus status) {
  switch (status) {
    case LineStatus::priced: return "priced";
    case LineStatus::not_found: return "not_found";
    case LineStatus::no_part_number: return "no_part_number";
    case LineStatus::not_priced: return "not_priced";
  }
  return "not_priced";
}

std::optional<LineStatus> line_status_from_name(std::string_view name) {
  for (LineStatus status : {LineStatus::priced, LineStatus::not_found, LineStatus::no_part_number, LineStatus::not_priced})
    if (line_status_name(status) == name) return status;
  return std::nullopt;
}

std::optional<uint64_t> line_need(uint64_t quantity, const BomOrder& order) {
  uint64_t need = 0;
  if (__builtin_mul_overflow(quantity, order.boards, &need)) return std::nullopt;
  const unsigned __int128 scaled = static_cast<unsigned __int128>(need) * order.spares_percent;
  const unsigned __int128 spares = (scaled + 99) / 100;
  if (spares > std::numeric_limits<uint64_t>::max() - need) return std::nullopt;
  return need + static_cast<uint64_t>(spares);
}

PricedLine price_line(const BomLine& line, const BomOrder& order, const LineLookup& lookup) {
  PricedLine priced{.source = line, .part = lookup_part(line), .mpn = line.mpn, .manufacturer = line.manufacturer};
  const auto need = line_need(line.quantity, order);
  if (!need) {
    not_priced(priced, "need too large: " + std::to_string(line.quantity) + " per board × " +
                           std::to_string(order.boards) + " boards");
    return priced;
  }
  priced.need = *need;
  if (priced.part.empty()) {
    priced.status = LineStatus::no_part_number;
    priced.warnings.push_back("no part number");
    return priced;
  }
  if (lookup.kind == LineLookup::Kind::failed) {
    not_priced(priced, lookup.error.empty() ? "look-up failed" : lookup.error);
    return priced;
  }
  const auto& components = lookup.offer.result.components;
  if (lookup.kind == LineLookup::Kind::not_found || components.empty()) {
    priced.status = LineStatus::not_found;
    priced.warnings.push_back("not found at DigiKey");
    return priced;
  }
  const Component& component = components.front();
  priced.mpn = given_or(line.mpn, component.mpn);
  priced.manufacturer = given_or(line.manufacturer, component.manufacturer);
  priced.lifecycle = component.lifecycle;
  priced.lead_time = component.lead_time;
  priced.lifecycle_warning = !component.lifecycle.empty() && component.lifecycle != "Active";

  std::vector<Offer> offers;
  bool any_breaks = false;
  for (size_t i = 0; i < lookup.offer.packagings.size(); ++i) {
    const Packaging& p = lookup.offer.packagings[i];
    any_breaks = any_breaks || std::any_of(p.breaks.begin(), p.breaks.end(), usable);
    if (auto offer = offer_of(p, i, *need)) offers.push_back(*offer);
  }
  const Offer* chosen = cheapest(offers, [](const Offer& o) { return !o.marketplace && o.covered; });
  // A marketplace seller only when DigiKey itself cannot fill the order.
  if (!chosen) chosen = cheapest(offers, [](const Offer& o) { return o.marketplace && o.covered; });
  if (!chosen) chosen = cheapest(offers, [](const Offer& o) { return !o.marketplace; });
  if (!chosen) chosen = cheapest(offers, [](const Offer&) { return true; });
  if (!chosen) {
    not_priced(priced, any_breaks ? "order too large to price" : "no price at DigiKey");
    if (priced.lifecycle_warning) priced.warnings.push_back("lifecycle: " + priced.lifecycle);
    return priced;
  }

  const Packaging& p = lookup.offer.packagings[chosen->index];
  priced.status = LineStatus::priced;
  priced.digikey_pn = p.digikey_pn;
  priced.packaging = p.package_type;
  priced.order_quantity = chosen->order;
  priced.unit = chosen->unit;
  priced.extended = chosen->extended;
  priced.stock = p.stock;
  priced.short_of_stock = !chosen->covered;
  priced.marketplace = chosen->marketplace;
  priced.stale = lookup.stale_age_s.has_value();
  if (chosen->ordered_up_from)
    priced.warnings.push_back("ordering " + std::to_string(chosen->order) + " instead of " +
                              std::to_string(chosen->ordered_up_from) + ": lower total");
  if (priced.short_of_stock) {
    std::string text = "short of stock: " + std::to_string(chosen->order - p.stock.value_or(0)) + " more needed";
    if (!priced.lead_time.empty()) text += ", lead time " + priced.lead_time;
    priced.warnings.push_back(std::move(text));
  }
  if (priced.marketplace) priced.warnings.push_back("marketplace seller");
  if (priced.lifecycle_warning) priced.warnings.push_back("lifecycle: " + priced.lifecycle);
  if (lookup.stale_age_s) {
    std::string text = "stale price, " + age_text(*lookup.stale_age_s) + " old";
    if (!lookup.stale_reason.empty()) text += ": " + lookup.stale_reason;
    priced.warnings.push_back(std::move(text));
  }
  return priced;
}

namespace {

// The weeks of an "N weeks" lead time.
std::optional<uint64_t> lead_weeks(const std::string& text) {
  uint64_t weeks = 0;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), weeks);
  if (ec != std::errc() || end == text.data()) return std::nullopt;
  if (std::string_view(end, text.data() + text.size() - end) != " weeks") return std::nullopt;
  return weeks;
}

Micros per_board_of(Micros total, uint64_t boards) {
  if (boards == 0 || total <= 0) return 0;
  // In ten-thousandths of a dollar, the last digit written.
  const unsigned __int128 divisor = static_cast<unsigned __int128>(boards) * 100;
  const unsigned __int128 amount = static_cast<uint64_t>(total);
  unsigned __int128 units = amount / divisor;
  const unsigned __int128 rest = amount % divisor;
  if (2 * rest > divisor || (2 * rest == divisor && units % 2 == 1)) ++units;
  return static_cast<Micros>(units * 100);
}

// A priced line whose amount the total cannot hold, made a line not priced as price_line makes one.
void refuse_past_total(PricedLine& line) {
  PricedLine refused{.source = line.source, .need = line.need, .part = line.part, .mpn = line.mpn,
                     .manufacturer = line.manufacturer, .lifecycle = line.lifecycle, .lead_time = line.lead_time,
                     .lifecycle_warning = line.lifecycle_warning, .currency = line.currency,
                     .alternate_used = line.alternate_used,
                     .suggestions = line.suggestions, .suggestions_note = line.suggestions_note,
                     .substituted = line.substituted};
  not_priced(refused, "total too large to price");
  if (refused.lifecycle_warning) refused.warnings.push_back("lifecycle: " + refused.lifecycle);
  line = std::move(refused);
}

// What a line would cost with its first suggestion taken (unless it took one already): nothing when it
// has no price either way.
std::optional<Micros> amount_with_suggestion(const PricedLine& line) {
  if (!line.substituted && line.suggestions && !line.suggestions->empty()) return line.suggestions->front().extended;
  if (line.status == LineStatus::priced) return line.extended;
  return std::nullopt;
}

void add_suggestions(BomTotals& totals, const std::vector<PricedLine>& lines) {
  Micros sum = 0;
  for (const PricedLine& line : lines) {
    if (line.suggestions && !line.suggestions->empty()) ++totals.lines_resolved;
    auto amount = amount_with_suggestion(line);
    if (amount && __builtin_add_overflow(sum, *amount, &sum)) return;  // no total rather than a wrong one
  }
  totals.total_with_suggestions = sum;
}

}  // namespace

bool plainly_priced(const PricedLine& line) {
  return line.status == LineStatus::priced && !line.short_of_stock && !line.lifecycle_warning && !line.marketplace;
}

BomTotals bom_totals(std::vector<PricedLine>& lines, uint64_t boards, bool suggested) {
  BomTotals totals;
  std::optional<uint64_t> longest;
  for (PricedLine& line : lines) {
    // Over 9,000 lines at MAX_LINE_AMOUNT pass the range; a total is a true sum or no total.
    Micros sum = 0;
    if (line.status == LineStatus::priced && __builtin_add_overflow(totals.total, line.extended, &sum)) refuse_past_total(line);
    ++totals.lines;
    if (line.status == LineStatus::priced) {
      ++totals.priced;
      totals.total = sum;
      if (auto weeks = lead_weeks(line.lead_time); weeks && (!longest || *weeks > *longest)) {
        longest = weeks;
        totals.longest_lead_time = line.lead_time;
      }
    } else if (line.status == LineStatus::not_found) {
      ++totals.not_found;
    } else if (line.status == LineStatus::no_part_number) {
      ++totals.no_part_number;
    } else {
      ++totals.not_priced;
    }
    totals.short_of_stock += line.short_of_stock;
    totals.lifecycle += line.lifecycle_warning;
    totals.marketplace += line.marketplace;
    totals.stale += line.stale;
  }
  totals.per_board = per_board_of(totals.total, boards);
  if (suggested) add_suggestions(totals, lines);
  return totals;
}
