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
};

/// What looking up one line's part gave.
struct LineLookup {
  enum class Kind { found, not_found, failed } kind = Kind::failed;
  PartOffer offer;             // found
  std::string error;           // failed: the text the faces print ("DigiKey rate limit: retry in 30 s")
  std::optional<uint64_t> stale_age_s;  // found, but an expired answer given because DigiKey failed
  std::string stale_reason;             // with stale_age_s: "DigiKey rate limit"
};

/// Looks one part number up; called from several threads at once.
using LineLookupFn = std::function<LineLookup(const std::string& part)>;

struct PricedLine {
  BomLine source;
  uint64_t need = 0;
  std::string part;    // what was looked up (lookup_part)
  std::string status;  // "priced", "not_found", "no_part_number", "not_priced"
  std::string reason;  // not_priced: why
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
};

/// Prices one line from what its look-up gave.
PricedLine price_line(const BomLine& line, const BomOrder& order, const LineLookup& lookup);

struct BomTotals {
  uint64_t lines = 0, priced = 0, not_found = 0, no_part_number = 0, not_priced = 0;
  uint64_t short_of_stock = 0, lifecycle = 0, marketplace = 0, stale = 0;
  Micros total = 0;
  std::string longest_lead_time;  // "12 weeks", or "" when no priced line states one
};

/// Counts and sums the lines (the total from their exact amounts).
BomTotals bom_totals(const std::vector<PricedLine>& lines);

struct PricedBom {
  BomOrder order;
  std::vector<PricedLine> lines;  // in the sheet's order
  std::vector<SkippedRow> skipped;
  BomTotals totals;  // bom_totals(lines) when priced here; as received when read from JSON
};

/// Looks up and prices every line, at most `jobs` look-ups at a time. `on_line` (optional) is called
/// with each line as soon as it is priced, one call at a time, in the order they finish; `cancelled`
/// (optional) is asked before each look-up starts: once true, no more start and the lines left are
/// "not_priced" with reason "cancelled". Once a look-up fails with a rate limit, the lines not yet
/// started are "not_priced" with that reason and DigiKey is not asked again.
PricedBom price_bom(const BomSheet& sheet, const BomOrder& order, const LineLookupFn& lookup, unsigned jobs,
                    const std::function<void(const PricedLine&)>& on_line = {},
                    const std::function<bool()>& cancelled = {});

/// The JSON forms: the whole document ({"boards","lines","skipped","spares_percent","totals"}), one
/// line as it is streamed, and the streamed answer's last line (the document without "lines").
nlohmann::json priced_line_json(const PricedLine& line);
nlohmann::json priced_bom_json(const PricedBom& bom);
nlohmann::json priced_bom_tail_json(const PricedBom& bom);

/// Reads the document back (as a backend answers it); amounts and totals are taken as written.
Result<PricedBom> priced_bom_from_json(const nlohmann::json& value);
/// Reads one streamed line back.
Result<PricedLine> priced_line_from_json(const nlohmann::json& value);

/// The priced BOM for spreadsheets (one row per line, then a totals row) and for a terminal.
std::string priced_bom_csv(const PricedBom& bom);
std::string priced_bom_table(const PricedBom& bom);
