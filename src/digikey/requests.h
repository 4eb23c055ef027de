#pragma once
// The program's only way to ask DigiKey for products.
#include <cstdint>
#include <string>

#include "digikey/client.h"
#include "digikey/component.h"
#include "digikey/packaging.h"
#include "digikey/substitute.h"

// Each request asks DigiKey in `locale` (a checked one: see checked_locale) and labels the answer's money
// with the currency DigiKey says it used.

/// Keyword search: trims the keyword, clamps the limit to 1..50.
DigikeyResult<SearchResult> keyword_search(DigikeyClient& client, const std::string& keyword, uint32_t limit,
                                           bool in_stock_only, const DigikeyLocale& locale = {});

/// One part by DigiKey or manufacturer part number; not found is an answer, not an error.
DigikeyResult<SearchResult> part_lookup(DigikeyClient& client, const std::string& part_number,
                                        const DigikeyLocale& locale = {});

/// The same look-up, the same one request: part_lookup's answer and every packaging of the product
/// (none when it is not found).
DigikeyResult<PartOffer> part_offer_lookup(DigikeyClient& client, const std::string& part_number,
                                           const DigikeyLocale& locale = {});

/// DigiKey's substitutes for one product, by its DigiKey or manufacturer part number; a product DigiKey
/// does not know has none.
DigikeyResult<std::vector<Substitute>> product_substitutions(DigikeyClient& client, const std::string& part_number,
                                                             const DigikeyLocale& locale = {});

/// The live test query used by health checks: DigiKey's total count for "resistor".
DigikeyResult<uint64_t> test_query(DigikeyClient& client);
