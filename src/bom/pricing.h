#pragma once
// The pricing rule of one BOM line: what it needs, what its look-up found, and the packaging and
// quantity that cost least.
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "bom/bom_sheet.h"
#include "digikey/packaging.h"

/// Boards to build and spare parts to add, in percent of each line's need (rounded up).
struct BomOrder {
  uint64_t boards = 1;
  uint64_t spares_percent = 0;
  std::string currency = "USD";  // asked of DigiKey; the BOM is in the one it answered in
  bool operator==(const BomOrder&) const = default;
};

/// What one line needs: quantity × boards, plus the spares rounded up; nothing when it does not
/// fit in 64 bits.
std::optional<uint64_t> line_need(uint64_t quantity, const BomOrder& order);

/// The most one line may cost ($1,000,000,000): a packaging dearer than this is no candidate, which
/// keeps a price times a quantity in range; a total of over 9,000 such lines is not (see bom_totals).
inline constexpr Micros MAX_LINE_AMOUNT = 1'000'000'000'000'000;

/// What looking up one line's part gave.
struct LineLookup {
  enum class Kind { found, not_found, failed } kind = Kind::failed;
  PartOffer offer;             // found
  std::string error;           // failed: the text the faces print ("DigiKey rate limit reached; retry after 30 s")
  std::optional<uint64_t> stale_age_s;  // found, but an expired answer given because DigiKey failed
  std::string stale_reason;             // with stale_age_s: "DigiKey rate limit"
  bool rate_limited = false;            // failed because DigiKey limits the rate: ask no more
  bool operator==(const LineLookup&) const = default;
};

/// Looks one part number up; called from several threads at once.
using LineLookupFn = std::function<LineLookup(const std::string& part)>;

/// What became of a line; written as its name ("priced", "not_found", "no_part_number", "not_priced").
enum class LineStatus { priced, not_found, no_part_number, not_priced };

std::string_view line_status_name(LineStatus status);
std::optional<LineStatus> line_status_from_name(std::string_view name);

/// An approved alternate a line took in place of its primary part, and why: "primary short of stock".
struct AlternateUsed {
  std::string part;
  std::string reason;
  bool operator==(const AlternateUsed&) const = default;
};

/// A candidate for a line that needs attention, priced at the line's need: Active, covered by stock.
struct Suggestion {
  std::string kind;  // DigiKey's substitute type ("Direct", ...) or "close match"
  std::string digikey_pn;
  std::string mpn;
  std::string manufacturer;
  std::string packaging;
  uint64_t order_quantity = 0;
  Micros unit = 0;
  Micros extended = 0;
  std::optional<uint64_t> stock;
  std::string lifecycle;
  std::string lead_time;
  std::optional<Micros> difference;  // extended minus the line's, when the line was priced
  bool operator==(const Suggestion&) const = default;
};

/// The part a line had before it took a suggestion.
struct Substituted {
  std::string part;
  std::string digikey_pn;
  std::string mpn;
  std::string manufacturer;
  std::string kind;  // of the suggestion taken
  bool operator==(const Substituted&) const = default;
};

struct PricedLine {
  BomLine source;
  uint64_t need = 0;
  std::string part;    // what was looked up (lookup_part)
  LineStatus status = LineStatus::not_priced;
  std::string reason;  // not_priced: why
  std::string mpn;           // the BOM line's when given, else DigiKey's
  std::string manufacturer;  // likewise
  // Priced: the chosen packaging.
  std::string digikey_pn;
  std::string packaging;
  uint64_t order_quantity = 0;
  Micros unit = 0;
  Micros extended = 0;
  std::optional<uint64_t> stock;
  std::string lifecycle;
  std::string lead_time;
  bool short_of_stock = false;
  bool marketplace = false;
  bool stale = false;
  bool lifecycle_warning = false;  // lifecycle other than "Active"
  std::vector<std::string> warnings;
  std::string currency = "USD";  // of unit and extended: the BOM's
  std::optional<AlternateUsed> alternate_used;
  std::optional<std::vector<Suggestion>> suggestions;  // set when candidates were looked for
  std::string suggestions_note;  // why they were not: "not looked up: DigiKey rate limit"
  std::optional<Substituted> substituted;
  bool operator==(const PricedLine&) const = default;
};

/// Priced, covered by stock, Active and sold by DigiKey itself: nothing to look at.
bool plainly_priced(const PricedLine& line);

/// Whether a line's part is looked up at all: it names one, and its need can be counted.
bool is_looked_up(const BomLine& line, const BomOrder& order);

/// Prices one line from what its look-up gave.
PricedLine price_line(const BomLine& line, const BomOrder& order, const LineLookup& lookup);

