#include "demo/demo_catalogue.h"

#include <set>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "base/utf8.h"
#include "digikey/normalize.h"
#include "digikey/packaging.h"

using ::testing::ElementsAreArray;

// Readable failures; the same inline definition in every test file that compares packagings.
inline void PrintTo(const Packaging& p, std::ostream* os) { *os << to_json(p).dump(); }

namespace {

// Four products that tell the search rules apart.
const char* FIXTURE = R"({"Products": [
  {"ManufacturerProductNumber": "XLM358-COMPAT", "Manufacturer": {"Name": "Other Co"},
   "Description": {"ProductDescription": "IC OPAMP replaces LM358"}, "QuantityAvailable": 5,
   "ProductVariations": [{"DigiKeyProductNumber": "9-XLM358-ND"}]},
  {"ManufacturerProductNumber": "LM358DR", "Manufacturer": {"Name": "Texas Instruments"},
   "Description": {"ProductDescription": "IC OPAMP GP 2 CIRCUIT 8SOIC"}, "QuantityAvailable": 0,
   "ProductVariations": [{"DigiKeyProductNumber": "296-LM358DRCT-ND"}, {"DigiKeyProductNumber": "296-LM358DRTR-ND"}],
   "Parameters": [{"ParameterText": "Slew Rate", "ValueText": "0.3V/µs"}]},
  {"ManufacturerProductNumber": "LM358", "Manufacturer": {"Name": "onsemi"},
   "Description": {"ProductDescription": "IC OPAMP GP 2 CIRCUIT 8DIP"}, "QuantityAvailable": 1200,
   "ProductVariations": [{"DigiKeyProductNumber": "488-LM358-ND"}]},
  {"ManufacturerProductNumber": "RC0603FR-0710KL", "Manufacturer": {"Name": "YAGEO"},
   "Description": {"DetailedDescription": "10 kOhms Chip Resistor 0603"}, "QuantityAvailable": 90000,
   "ProductVariations": [{"DigiKeyProductNumber": "13-RC0603FR-0710KLCT-ND"}],
   "Parameters": [{"Parameter": "Tolerance", "Value": "±1%"}, {"ParameterText": "Resistance", "ValueText": "10 kOhms"}]}
]})";

DemoCatalogue fixture() {
  auto catalogue = parse_demo_catalogue(FIXTURE);
  EXPECT_TRUE(catalogue.has_value()) << catalogue.error();
  return catalogue.value_or(DemoCatalogue{});
}

std::vector<std::string> mpns(const SearchResult& result) {
  std::vector<std::string> out;
  for (const auto& c : result.components) out.push_back(c.mpn);
  return out;
}

}  // namespace

TEST(DemoKeywordSearch, MatchesEveryWordAnywhereIgnoringCasePartNumbersFirst) {
  struct Case {
    const char* keyword;
    uint32_t limit;
    bool in_stock_only;
    std::vector<std::string> mpns;
    uint64_t count;
  };
  const DemoCatalogue catalogue = fixture();
  const Case cases[] = {
      // the exact part number first, then one starting with it, then the description match
      {"lm358", 10, false, {"LM358", "LM358DR", "XLM358-COMPAT"}, 3},
      {"  LM358  ", 10, false, {"LM358", "LM358DR", "XLM358-COMPAT"}, 3},
      {"lm358", 2, false, {"LM358", "LM358DR"}, 3},
      {"lm358", 0, false, {"LM358"}, 3},  // a limit of 0 means 1, as DigiKey's does
      {"lm358", 4294967295u, false, {"LM358", "LM358DR", "XLM358-COMPAT"}, 3},
      {"lm358", 10, true, {"LM358", "XLM358-COMPAT"}, 2},
      {"opamp 8soic", 10, false, {"LM358DR"}, 1},     // both words, in one product
      {"opamp yageo", 10, false, {}, 0},              // never across products
      {"texas", 10, false, {"LM358DR"}, 1},           // manufacturer
      {"296-lm358drtr-nd", 10, false, {"LM358DR"}, 1},  // a later variation's DigiKey number
      {"0.3V/µs", 10, false, {"LM358DR"}, 1},         // parameter value
      {"±1%", 10, false, {"RC0603FR-0710KL"}, 1},     // the older Parameter/Value members
      {"resistor", 10, false, {"RC0603FR-0710KL"}, 1},  // detailed description
      {"ndonsemi", 10, false, {}, 0},                 // a word never spans two fields
      {"tolerance", 10, false, {}, 0},                // parameter names are not searched
  };
  for (const auto& c : cases) {
    auto result = demo_keyword_search(catalogue, c.keyword, c.limit, c.in_stock_only);
    ASSERT_TRUE(result.has_value()) << c.keyword;
    EXPECT_THAT(mpns(*result), ElementsAreArray(c.mpns)) << c.keyword;
    EXPECT_EQ(result->count, c.count) << c.keyword;
    EXPECT_FALSE(result->exact_match.has_value()) << c.keyword;
  }
  auto trimmed = demo_keyword_search(catalogue, "  LM358\t", 10, false);
  EXPECT_EQ(trimmed->query, "LM358");
  EXPECT_EQ(demo_keyword_search(catalogue, " \t ", 10, false).error(), "keyword is required");
}

TEST(DemoPartLookup, FindsManufacturerOrDigiKeyNumbersIgnoringCase) {
  struct Case {
    const char* part_number;
    const char* mpn;  // nullptr: not found
  };
  const DemoCatalogue catalogue = fixture();
  const Case cases[] = {
      {"LM358DR", "LM358DR"},        {"lm358dr", "LM358DR"},   {" 296-LM358DRTR-ND ", "LM358DR"},
      {"488-lm358-nd", "LM358"},     {"LM35", nullptr},        {"LM358DR2", nullptr},
      {"opamp", nullptr},
  };
  for (const auto& c : cases) {
    auto result = demo_part_lookup(catalogue, c.part_number);
    ASSERT_TRUE(result.has_value()) << c.part_number;
    if (c.mpn) {
      EXPECT_THAT(mpns(*result), ElementsAreArray({std::string(c.mpn)})) << c.part_number;
      EXPECT_EQ(result->count, 1u) << c.part_number;
      EXPECT_EQ(result->exact_match, true) << c.part_number;
    } else {
      EXPECT_TRUE(result->components.empty()) << c.part_number;
      EXPECT_EQ(result->count, 0u) << c.part_number;
      EXPECT_EQ(result->exact_match, false) << c.part_number;
    }
  }
  EXPECT_EQ(demo_part_lookup(catalogue, "LM358DR ")->query, "LM358DR");
  EXPECT_EQ(demo_part_lookup(catalogue, "").error(), "partNumber is required");
}

TEST(DemoPartOffer, TheLookUpsAnswerAndEveryPackagingOfTheProduct) {
  const DemoCatalogue catalogue = fixture();
  for (const char* part_number : {"LM358DR", " 296-lm358drtr-nd ", "296-LM358DRCT-ND", "nope", "LM35"}) {
    SCOPED_TRACE(part_number);
    auto offer = demo_part_offer(catalogue, part_number);
    auto lookup = demo_part_lookup(catalogue, part_number);
    ASSERT_TRUE(offer.has_value()) << offer.error();
    ASSERT_TRUE(lookup.has_value()) << lookup.error();
    EXPECT_EQ(to_json(offer->result).dump(), to_json(*lookup).dump());
    std::vector<std::string> pns;
    for (const auto& p : offer->packagings) pns.push_back(p.digikey_pn);
    const std::vector<std::string> expected = lookup->components.empty()
        ? std::vector<std::string>{} : std::vector<std::string>{"296-LM358DRCT-ND", "296-LM358DRTR-ND"};
    EXPECT_EQ(pns, expected);
  }
  EXPECT_EQ(demo_part_offer(catalogue, " \t").error(), "partNumber is required");
}

TEST(DemoCatalogueParse, RefusesDocumentsWithoutProducts) {
  struct Case {
    const char* text;
    const char* error;
  };
  const Case cases[] = {
      {R"({"Products": {}})", "no \"Products\" array"},
      {R"([])", "no \"Products\" array"},
      {R"({"Products": [{}, 3]})", "product 1 is not an object"},
  };
  for (const auto& c : cases) EXPECT_EQ(parse_demo_catalogue(c.text).error(), c.error) << c.text;
  EXPECT_FALSE(parse_demo_catalogue("{").has_value());
}

// The compiled-in data: what a newcomer sees must look like a real catalogue.
TEST(BuiltinDemoCatalogue, HoldsVariedWellFormedProductsWithUniquePartNumbers) {
  auto catalogue = builtin_demo_catalogue();
  ASSERT_TRUE(catalogue.has_value()) << catalogue.error();
  EXPECT_GE(catalogue->products.size(), 50u);

  std::set<std::string> part_numbers, lifecycles, categories;
  int out_of_stock = 0, with_cad = 0;
  for (const DemoProduct& p : catalogue->products) {
    Component c = normalize_product(p.product);
    EXPECT_FALSE(c.mpn.empty());
    EXPECT_FALSE(c.digikey_pn.empty()) << c.mpn;
    EXPECT_FALSE(c.manufacturer.empty()) << c.mpn;
    EXPECT_FALSE(c.description.empty()) << c.mpn;
    EXPECT_TRUE(c.unit_price.has_value()) << c.mpn;
    EXPECT_FALSE(c.price_tiers.empty()) << c.mpn;
    EXPECT_FALSE(c.attributes.empty()) << c.mpn;
    // No photos: a card's image would be fetched from outside.
    EXPECT_FALSE(c.image_url.has_value()) << c.mpn;
    // A part number in two products would make a look-up answer depend on catalogue order.
    for (const auto& pn : p.part_numbers) EXPECT_TRUE(part_numbers.insert(pn).second) << pn;
    lifecycles.insert(c.lifecycle);
    categories.insert(c.category);
    out_of_stock += c.stock == 0;
    with_cad += c.cad_3d_url.has_value();
  }
  for (const char* status : {"Active", "Not For New Designs", "Obsolete"}) EXPECT_TRUE(lifecycles.contains(status)) << status;
  for (const char* category : {"Integrated Circuits (ICs)", "Resistors", "Capacitors", "Connectors, Interconnects"})
    EXPECT_TRUE(categories.contains(category)) << category;
  EXPECT_GE(out_of_stock, 3);
  EXPECT_GE(with_cad, 1);
  EXPECT_GT(demo_test_count(*catalogue), 0u);
}

// What a bill of materials needs: every product sold in packagings that price any quantity, and
// each packaging's own DigiKey number finding its product, as DigiKey's look-up does.
TEST(BuiltinDemoCatalogue, EveryPackagingNormalisesAndFindsItsProduct) {
  auto catalogue = builtin_demo_catalogue();
  ASSERT_TRUE(catalogue.has_value()) << catalogue.error();
  std::set<std::string> digikey_numbers;
  std::set<std::string> types;
  int marketplace_only = 0, reels = 0, empty_packagings = 0;
  for (const DemoProduct& p : catalogue->products) {
    const Component c = normalize_product(p.product);
    SCOPED_TRACE(c.mpn);
    const std::vector<Packaging> packagings = normalize_packagings(p.product);
    ASSERT_EQ(packagings.size(), p.product["ProductVariations"].size());  // none unusable
    // The Component record reads the first packaging.
    EXPECT_EQ(packagings[0].digikey_pn, c.digikey_pn);
    EXPECT_EQ(packagings[0].min_order, c.min_order);
    EXPECT_EQ(packagings[0].breaks.size(), c.price_tiers.size());

    const std::vector<PriceBreak>* cut_tape = nullptr;
    std::optional<Micros> reel_unit;
    uint64_t own_stock = 0, market_stock = 0;
    for (const Packaging& pk : packagings) {
      SCOPED_TRACE(pk.digikey_pn);
      EXPECT_TRUE(digikey_numbers.insert(pk.digikey_pn).second);
      types.insert(pk.package_type);
      ASSERT_TRUE(pk.min_order && pk.standard_package && pk.stock);
      ASSERT_FALSE(pk.breaks.empty());
      EXPECT_EQ(pk.breaks.front().qty, *pk.min_order);  // the minimum order has a price
      EXPECT_EQ(pk.reel_fee.has_value(), pk.package_type == "Digi-Reel®");
      if (pk.reel_fee) {
        EXPECT_EQ(*pk.reel_fee, 7'000'000);
      }
      if (pk.package_type == "Cut Tape (CT)") cut_tape = &pk.breaks;
      if (pk.package_type == "Tape & Reel (TR)") {
        ++reels;
        EXPECT_EQ(pk.min_order, pk.standard_package);  // full reels only
        EXPECT_EQ(pk.breaks.size(), 1u);
        reel_unit = pk.breaks[0].unit;
      }
      if (pk.package_type == "Digi-Reel®" && cut_tape) {
        EXPECT_EQ(pk.breaks, *cut_tape);
      }
      (pk.marketplace ? market_stock : own_stock) += *pk.stock;
      empty_packagings += *pk.stock == 0;

      for (const std::string& number : {pk.digikey_pn, ascii_lower(pk.digikey_pn)}) {
        auto offer = demo_part_offer(*catalogue, number);
        auto lookup = demo_part_lookup(*catalogue, number);
        ASSERT_TRUE(offer.has_value() && lookup.has_value());
        ASSERT_EQ(lookup->components.size(), 1u);
        EXPECT_EQ(lookup->components[0], c);
        EXPECT_EQ(offer->result, *lookup);
        EXPECT_EQ(offer->packagings, packagings);
      }
    }
    // A full reel costs less a piece than the most cut tape does.
    if (reel_unit && cut_tape) {
      EXPECT_LT(*reel_unit, cut_tape->back().unit);
    }
    marketplace_only += own_stock == 0 && market_stock > 0;
  }
  for (const char* type : {"Cut Tape (CT)", "Tape & Reel (TR)", "Digi-Reel®", "Tube", "Tray", "Bulk"})
    EXPECT_TRUE(types.contains(type)) << type;
  EXPECT_GE(reels, 10);
  EXPECT_GE(marketplace_only, 1);
  EXPECT_GE(empty_packagings, 5);
  EXPECT_EQ(demo_part_offer(*catalogue, "2156-AT89C2051-24PU-ND")->result.components.at(0).mpn, "AT89C2051-24PU");
}
