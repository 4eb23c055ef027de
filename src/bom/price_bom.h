#pragma once
// Pricing a whole BOM: every line's part looked up, several at a time, then the lines merged by the
// product found, then each priced.
#include <cstddef>
#include <functional>

#include "bom/bom_sheet.h"
#include "bom/priced_bom.h"
#include "bom/resolve.h"

/// Looks up every line's part, at most `jobs` look-ups at a time, then merges the lines that found the same
/// DigiKey product (quantities added, references and source lines joined) and prices each. `on_looked_up`
/// (optional) is called with the look-ups settled and the look-ups asked, one call at a time, after each;
/// `on_line` (optional) with each priced line, in the sheet's order, once every look-up has settled.
/// `cancelled` (optional) is asked before each look-up starts: once true, no more start and the lines left
/// are "not_priced" with reason "cancelled". Once a look-up fails with `rate_limited`, the lines not yet
/// started are "not_priced" with its error and DigiKey is not asked again. A line that is_looked_up refuses
/// is never looked up; a look-up that throws prices its line "not_priced", "internal error". An exception
/// from `on_line` goes to the caller. Then each line that needs attention tries its approved alternates and,
/// as `resolving` asks, gets suggestions (see resolve.h); their look-ups count in `on_looked_up` as they are
/// asked, and stop as the others do.
PricedBom price_bom(const BomSheet& sheet, const BomOrder& order, const LineLookupFn& lookup, unsigned jobs,
                    const std::function<void(const PricedLine&)>& on_line = {},
                    const std::function<bool()>& cancelled = {},
                    const std::function<void(std::size_t settled, std::size_t asked)>& on_looked_up = {},
                    const Resolving& resolving = {});
