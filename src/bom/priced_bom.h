#pragma once
// The pricing rule of a BOM line, and the priced BOM every face answers with.
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "base/result.h"
#include "bom/bom_sheet.h"
#include "digikey/packaging.h"

/// Boards to build and spare parts to add, in percent of each line's need (rounded up).
struct BomOrder {
  uint64_t boards = 1;
  uint64_t spares_percent = 0;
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

struct PricedLine {
  BomLine source;
  uint64_t need = 0;
  std::string part;    // what was looked up (lookup_part)
  std::string status;  // "priced", "not_found", "no_part_number", "not_priced"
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
  bool operator==(const PricedLine&) const = default;
};

/// Whether a line's part is looked up at all: it names one, and its need can be counted.
bool is_looked_up(const BomLine& line, const BomOrder& order);

/// Prices one line from what its look-up gave.
PricedLine price_line(const BomLine& line, const BomOrder& order, const LineLookup& lookup);

struct BomTotals {
  uint64_t lines = 0, priced = 0, not_found = 0, no_part_number = 0, not_priced = 0;
  uint64_t short_of_stock = 0, lifecycle = 0, marketplace = 0, stale = 0;
  Micros total = 0;
  Micros per_board = 0;  // total / boards, rounded half to even to four decimals
  std::string longest_lead_time;  // "12 weeks", or "" when no priced line states one
  bool operator==(const BomTotals&) const = default;
};

/// Counts and sums the lines (the total from their exact amounts) for `boards` boards. A priced line
/// whose amount would take the total past the range of Micros becomes "not_priced", reason "total too
/// large to price", so that the total stays the sum of the lines priced.
BomTotals bom_totals(std::vector<PricedLine>& lines, uint64_t boards = 1);

struct PricedBom {
  BomOrder order;
  std::vector<PricedLine> lines;  // in the sheet's order
  std::vector<SkippedRow> skipped;
  std::vector<std::string> notes;  // how the file was read: "read as Windows-1252"
  BomTotals totals;  // bom_totals(lines, order.boards) when priced here; as received when read from JSON
  bool operator==(const PricedBom&) const = default;
};

/// Looks up every line's part, at most `jobs` look-ups at a time, then merges the lines that found the same
/// DigiKey product (quantities added, references and source lines joined) and prices each. `on_looked_up`
/// (optional) is called with the look-ups settled and the look-ups asked, one call at a time, after each;
/// `on_line` (optional) with each priced line, in the sheet's order, once every look-up has settled.
/// `cancelled` (optional) is asked before each look-up starts: once true, no more start and the lines left
/// are "not_priced" with reason "cancelled". Once a look-up fails with `rate_limited`, the lines not yet
/// started are "not_priced" with its error and DigiKey is not asked again. A line that is_looked_up refuses
/// is never looked up; a look-up that throws prices its line "not_priced", "internal error". An exception
/// from `on_line` goes to the caller.
PricedBom price_bom(const BomSheet& sheet, const BomOrder& order, const LineLookupFn& lookup, unsigned jobs,
                    const std::function<void(const PricedLine&)>& on_line = {},
                    const std::function<bool()>& cancelled = {},
                    const std::function<void(std::size_t settled, std::size_t asked)>& on_looked_up = {});

/// The JSON forms: the whole document ({"boards","lines","skipped","spares_percent","totals"}), one
/// line as it is streamed, and the streamed answer's last line (the document without "lines").
nlohmann::json priced_line_json(const PricedLine& line);
nlohmann::json priced_bom_json(const PricedBom& bom);
nlohmann::json priced_bom_tail_json(const PricedBom& bom);

/// Reads the document back (as a backend answers it); amounts and totals are taken as written.
Result<PricedBom> priced_bom_from_json(const nlohmann::json& value);
/// Reads one streamed line back.
Result<PricedLine> priced_line_from_json(const nlohmann::json& value);
/// Reads the streamed answer's last line back: the document without "lines" (left empty).
Result<PricedBom> priced_bom_tail_from_json(const nlohmann::json& value);

/// The priced BOM for spreadsheets (one row per line, then a totals row; RFC 4180 with LF line ends) and
/// for a terminal (aligned columns, then a totals line).
std::string priced_bom_csv(const PricedBom& bom);
std::string priced_bom_table(const PricedBom& bom);

/// The totals in words: "Total $123.4500 for 10 boards ($12.3450 per board); 39 of 42 lines priced;
/// 2 not found; 1 short of stock; longest lead time 12 weeks; 3 rows skipped".
std::string totals_summary(const PricedBom& bom);
