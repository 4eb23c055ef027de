#pragma once
// The program's only way to ask DigiKey for products.
#include <cstdint>
#include <string>

#include "digikey/component.h"
#include "base/result.h"

/// Keyword search: trims the keyword, clamps the limit to 1..50.
Result<SearchResult> keyword_search(const std::string& client_id, const std::string& client_secret,
                                    const std::string& keyword, uint32_t limit, bool in_stock_only);

/// One part by DigiKey or manufacturer part number; not found is an answer, not an error.
Result<SearchResult> part_lookup(const std::string& client_id, const std::string& client_secret,
                                 const std::string& part_number);

/// The live test query used by health checks: DigiKey's total count for "resistor".
Result<uint64_t> test_query(const std::string& client_id, const std::string& client_secret);
