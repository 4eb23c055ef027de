#pragma once
// An invented catalogue in DigiKey's product shape, compiled into the program, so that the
// service can be tried without a DigiKey account. Its products go through the same
// normalisation as DigiKey's answers, and nothing is sent anywhere.
#include <cstdint>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "digikey/component.h"
#include "digikey/packaging.h"
#include "digikey/substitute.h"
#include "base/result.h"

struct DemoProduct {
  nlohmann::json product;                 // as DigiKey would send it
  std::vector<std::string> part_numbers;  // manufacturer and DigiKey part numbers, ASCII lower case
  std::string text;                       // what a keyword is matched against, ASCII lower case
  bool in_stock = false;
};

/// One substitute the catalogue names for a product: DigiKey's kind, and the catalogue's part it names.
struct DemoSubstitute {
  std::string kind;
  std::string mpn;
};

struct DemoCatalogue {
  std::vector<DemoProduct> products;
  std::map<std::string, std::vector<DemoSubstitute>> substitutions;  // by manufacturer part number, lower case
};

/// Reads a catalogue: an object whose "Products" member is an array of DigiKey product objects.
Result<DemoCatalogue> parse_demo_catalogue(std::string_view text);

/// The catalogue compiled into the program.
Result<DemoCatalogue> builtin_demo_catalogue();

/// Products holding every word of the keyword (ASCII case ignored) in a part number, the
/// manufacturer, the descriptions or a parameter value; part-number matches first. `count`
/// is the number of matches, `components` at most the limit (clamped to 1..50 as DigiKey's is).
Result<SearchResult> demo_keyword_search(const DemoCatalogue& catalogue, const std::string& keyword, uint32_t limit,
                                         bool in_stock_only);

/// The product whose manufacturer part number, or the DigiKey part number of any of its packagings,
/// is the given one (ASCII case ignored); not found is an answer, as with DigiKey.
Result<SearchResult> demo_part_lookup(const DemoCatalogue& catalogue, const std::string& part_number);

/// The same look-up with every packaging of the product found (none when not found).
Result<PartOffer> demo_part_offer(const DemoCatalogue& catalogue, const std::string& part_number);

/// DigiKey's substitutes of the product a part number names, as its substitutions answer gives them,
/// each filled from the catalogue's own product (DigiKey number, maker, stock); none for a part not in it.
Result<std::vector<Substitute>> demo_substitutes(const DemoCatalogue& catalogue, const std::string& part_number);

/// The health check's test query: how many products match "resistor".
uint64_t demo_test_count(const DemoCatalogue& catalogue);
