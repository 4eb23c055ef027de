#pragma once
// The priced BOM every face answers with: its lines, the rows skipped, and the totals.
#include <cstdint>
#include <string>
#include <vector>

#include "bom/bom_sheet.h"
#include "bom/pricing.h"

struct BomTotals {
  uint64_t lines = 0, priced = 0, not_found = 0, no_part_number = 0, not_priced = 0;
  uint64_t short_of_stock = 0, lifecycle = 0, marketplace = 0, stale = 0;
  Micros total = 0;
  Micros per_board = 0;  // total / boards, rounded half to even to four decimals
  std::string longest_lead_time;  // "12 weeks", or "" when no priced line states one
  // With suggestions asked for: the total had every line with a suggestion taken its first, and how many
  // lines needing attention have one.
  std::optional<Micros> total_with_suggestions;
  uint64_t lines_resolved = 0;
  bool operator==(const BomTotals&) const = default;
};

/// Counts and sums the lines (the total from their exact amounts) for `boards` boards. A priced line
/// whose amount would take the total past the range of Micros becomes "not_priced", reason "total too
/// large to price", so that the total stays the sum of the lines priced.
/// With `suggested`, also the total with suggestions and the lines resolved.
BomTotals bom_totals(std::vector<PricedLine>& lines, uint64_t boards = 1, bool suggested = false);

struct PricedBom {
  BomOrder order;
  std::vector<PricedLine> lines;  // in the sheet's order
  std::vector<SkippedRow> skipped;
  std::vector<std::string> notes;  // how the file was read: "read as Windows-1252"
  BomTotals totals;  // bom_totals(lines, order.boards) when priced here; as received when read from JSON
  std::string currency = "USD";  // of every amount: the one DigiKey priced the lines in
  bool operator==(const PricedBom&) const = default;
};

