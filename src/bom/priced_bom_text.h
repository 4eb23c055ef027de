#pragma once
// The priced BOM as text: for spreadsheets, for a terminal, and its totals in words.
#include <string>

#include "bom/priced_bom.h"

/// The priced BOM for spreadsheets (one row per line, then a totals row; RFC 4180 with LF line ends) and
/// for a terminal (aligned columns, then a totals line).
std::string priced_bom_csv(const PricedBom& bom);
std::string priced_bom_table(const PricedBom& bom);

/// The totals in words: "Total $123.4500 for 10 boards ($12.3450 per board); 39 of 42 lines priced;
/// 2 not found; 1 short of stock; longest lead time 12 weeks; 3 rows skipped".
std::string totals_summary(const PricedBom& bom);
