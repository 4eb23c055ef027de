#include "digikey/packaging.h"

#include <gtest/gtest.h>

#include <fstream>

#include "base/json_members.h"
#include "digikey/normalize.h"

using nlohmann::json;

// Readable failures; the same inline definition in every test file that compares packagings.
inline void PrintTo(const Packaging& p, std::ostream* os) { *os << to_json(p).dump(); }

namespace {

json fixture(const std::string& name) {
  std::ifstream in(std::string(ORVANE_SOURCE_DIR) + "/tests/fixtures/digikey/" + name);
  return json::parse(in);
}

// The packaging one variation gives, or nothing when it is skipped.
std::optional<Packaging> one(const json& variation) {
  auto all = normalize_packagings(json{{"ProductVariations", json::array({variation})}});
  if (all.empty()) return std::nullopt;
  EXPECT_EQ(all.size(), 1u);
  return all[0];
}

std::string text(const std::optional<Packaging>& p) { return p ? to_json(*p).dump() : "(skipped)"; }

// A variation as DigiKey sends one; cases change members of it.
json variation(json changes = json::object()) {
  json v = json::parse(R"J({
    "DigiKeyProductNumber": "311-10.0KHRCT-ND", "PackageType": {"Id": 2, "Name": "Cut Tape (CT)"},
    "StandardPricing": [{"BreakQuantity": 1, "UnitPrice": 0.1, "TotalPrice": 0.1},
                        {"BreakQuantity": 10, "UnitPrice": 0.016, "TotalPrice": 0.16}],
    "MyPricing": [], "MarketPlace": false, "TariffActive": false,
    "Supplier": {"Id": 0, "Name": "Digi-Key Electronics"}, "QuantityAvailableforPackageType": 812000,
    "MaxQuantityForDistribution": 0, "MinimumOrderQuantity": 1, "StandardPackage": 5000, "DigiReelFee": 0.0})J");
  v.merge_patch(changes);  // a null member in `changes` removes it
  return v;
}

Packaging cut_tape() {
  return {.digikey_pn = "311-10.0KHRCT-ND", .package_type = "Cut Tape (CT)", .min_order = 1,
          .standard_package = 5000, .stock = 812000, .breaks = {{1, 100000}, {10, 16000}}};
}

template <class F>
Packaging with(F change) {
  Packaging p = cut_tape();
  change(p);
  return p;
}

}  // namespace

TEST(NormalizePackagings, OddVariations) {
  struct Case {
    const char* name;
    json variation;
    std::optional<Packaging> expected;
  };
  const Case cases[] = {
      {"as DigiKey sends it", variation(), cut_tape()},
      {"numbers as strings", variation(json::parse(R"J({"MinimumOrderQuantity": "10", "StandardPackage": "5,000",
         "QuantityAvailableforPackageType": "+812000",
         "StandardPricing": [{"BreakQuantity": "1", "UnitPrice": 0.1},
                             {"BreakQuantity": "1,000", "UnitPrice": 0.01}]})J")),
       with([](Packaging& p) { p.min_order = 10; p.breaks = {{1, 100000}, {1000, 10000}}; })},
      {"whole numbers written with a fraction", variation(json::parse(R"J({"MinimumOrderQuantity": 1.0,
         "QuantityAvailableforPackageType": 812000.0, "StandardPricing": [{"BreakQuantity": 1.0, "UnitPrice": 0.1},
         {"BreakQuantity": 10, "UnitPrice": 0.016}]})J")),
       cut_tape()},
      {"every member null", variation(json::parse(R"J({"PackageType": {"Name": null}, "MinimumOrderQuantity": null,
         "StandardPackage": null, "QuantityAvailableforPackageType": null, "DigiReelFee": null,
         "MarketPlace": null})J")),
       with([](Packaging& p) { p.package_type = ""; p.min_order = p.standard_package = p.stock = std::nullopt; })},
      {"members missing", json{{"DigiKeyProductNumber", "311-10.0KHRCT-ND"}},
       Packaging{.digikey_pn = "311-10.0KHRCT-ND"}},
      {"odd counts", variation(json::parse(R"J({"MinimumOrderQuantity": -1, "StandardPackage": 0,
         "QuantityAvailableforPackageType": 2.5})J")),
       with([](Packaging& p) { p.min_order = p.standard_package = p.stock = std::nullopt; })},
      {"counts that are not numbers", variation(json::parse(R"J({"MinimumOrderQuantity": "1 piece",
         "StandardPackage": true, "QuantityAvailableforPackageType": "-5"})J")),
       with([](Packaging& p) { p.min_order = p.standard_package = p.stock = std::nullopt; })},
      {"no stock is a stock", variation({{"QuantityAvailableforPackageType", 0}}),
       with([](Packaging& p) { p.stock = 0; })},
      {"a count past 2^64", variation({{"QuantityAvailableforPackageType", "18446744073709551616"}}),
       with([](Packaging& p) { p.stock = std::nullopt; })},
      {"bad breaks skipped, the rest sorted, the first of a quantity kept",
       variation({{"StandardPricing", json::parse(R"J([
         {"BreakQuantity": 100, "UnitPrice": 0.012}, {"BreakQuantity": 0, "UnitPrice": 0.5},
         {"UnitPrice": 0.4}, {"BreakQuantity": 5}, {"BreakQuantity": 6, "UnitPrice": null},
         {"BreakQuantity": 7, "UnitPrice": -0.01}, {"BreakQuantity": 8, "UnitPrice": "0.3"},
         {"BreakQuantity": -9, "UnitPrice": 0.2}, "not a break", null,
         {"BreakQuantity": 10, "UnitPrice": 0.016}, {"BreakQuantity": 1, "UnitPrice": 0.1},
         {"BreakQuantity": 10, "UnitPrice": 0.001}, {"BreakQuantity": 5000, "UnitPrice": 0}])J")}}),
       with([](Packaging& p) { p.breaks = {{1, 100000}, {10, 16000}, {100, 12000}}; })},
      {"a $0 break is no price; a priced break of its quantity is kept",
       variation({{"StandardPricing", json::parse(R"J([{"BreakQuantity": 1, "UnitPrice": 0.1},
         {"BreakQuantity": 5000, "UnitPrice": 0.0}, {"BreakQuantity": 5000, "UnitPrice": 0.00645}])J")}}),
       with([](Packaging& p) { p.breaks = {{1, 100000}, {5000, 6450}}; })},
      {"only $0 breaks", variation({{"StandardPricing", {{{"BreakQuantity", 1}, {"UnitPrice", 0}}}}}),
       with([](Packaging& p) { p.breaks.clear(); })},
      {"pricing not an array", variation({{"StandardPricing", {{"BreakQuantity", 1}, {"UnitPrice", 0.1}}}}),
       with([](Packaging& p) { p.breaks.clear(); })},
      {"price with five decimals",
       variation({{"StandardPricing", {{{"BreakQuantity", 5000}, {"UnitPrice", 0.00512}}}}}),
       with([](Packaging& p) { p.breaks = {{5000, 5120}}; })},
      {"price past a trillion dollars", variation({{"StandardPricing", {{{"BreakQuantity", 1}, {"UnitPrice", 2e12}}}}}),
       with([](Packaging& p) { p.breaks.clear(); })},
      {"PackageType missing", variation({{"PackageType", nullptr}}), with([](Packaging& p) { p.package_type = ""; })},
      {"PackageType a string", variation({{"PackageType", "Cut Tape (CT)"}}),
       with([](Packaging& p) { p.package_type = ""; })},
      {"Digi-Reel with its fee", variation({{"PackageType", {{"Name", "Digi-Reel®"}}}, {"DigiReelFee", 7.0}}),
       with([](Packaging& p) { p.package_type = "Digi-Reel®"; p.reel_fee = 7'000'000; })},
      {"a fee of 0.0 is none", variation({{"DigiReelFee", 0.0}}), cut_tape()},
      {"a fee of 0 is none", variation({{"DigiReelFee", 0}}), cut_tape()},
      {"a negative fee is none", variation({{"DigiReelFee", -7.0}}), cut_tape()},
      {"a fee in a string is none", variation({{"DigiReelFee", "7.00"}}), cut_tape()},
      {"a fee of a cent", variation({{"DigiReelFee", 0.01}}), with([](Packaging& p) { p.reel_fee = 10'000; })},
      {"marketplace", variation({{"MarketPlace", true}, {"Supplier", {{"Name", "Rochester Electronics, LLC"}}}}),
       with([](Packaging& p) { p.marketplace = true; })},
      {"marketplace only when literally true", variation({{"MarketPlace", "true"}}), cut_tape()},
      {"no part number but breaks", variation({{"DigiKeyProductNumber", nullptr}}),
       with([](Packaging& p) { p.digikey_pn = ""; })},
      {"a part number that is not text, with breaks", variation({{"DigiKeyProductNumber", 311}}),
       with([](Packaging& p) { p.digikey_pn = ""; })},
      {"a part number but no breaks", variation({{"StandardPricing", json::array()}}),
       with([](Packaging& p) { p.breaks.clear(); })},
      {"neither part number nor breaks", variation({{"DigiKeyProductNumber", ""}, {"StandardPricing", json::array()}}),
       std::nullopt},
      {"no usable break and no part number", variation({{"DigiKeyProductNumber", nullptr},
         {"StandardPricing", {{{"BreakQuantity", 0}, {"UnitPrice", 0.1}}}}}), std::nullopt},
      {"an empty object", json::object(), std::nullopt},
      {"a string", "311-10.0KHRCT-ND", std::nullopt},
      {"null", nullptr, std::nullopt},
      {"an array", json::array({variation()}), std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(text(one(c.variation)), text(c.expected));
    EXPECT_EQ(one(c.variation), c.expected);
  }
}

TEST(NormalizePackagings, KeepsDigiKeysOrderAndSkipsOnlyUnusableElements) {
  json product = {{"ProductVariations", {variation({{"DigiKeyProductNumber", "A-TR-ND"}}), 5,
                                         variation({{"DigiKeyProductNumber", "B-CT-ND"}}), json::object(),
                                         variation({{"DigiKeyProductNumber", "A-TR-ND"}})}}};
  std::vector<std::string> pns;
  for (const auto& p : normalize_packagings(product)) pns.push_back(p.digikey_pn);
  // A repeated part number is DigiKey's to explain; both are kept, as sent.
  EXPECT_EQ(pns, (std::vector<std::string>{"A-TR-ND", "B-CT-ND", "A-TR-ND"}));

  for (const json& none : {json(nullptr), json("x"), json::array(), json::object(),
                           json{{"ProductVariations", nullptr}}, json{{"ProductVariations", variation()}},
                           json{{"ProductVariations", json::array()}}})
    EXPECT_TRUE(normalize_packagings(none).empty()) << none.dump();
}

TEST(NormalizePackagings, FixtureProducts) {
  // Every variation of the generated fixtures is well formed: none may be lost.
  for (const char* name : {"search_products.json", "tricky_products.json", "bom_products.json"}) {
    const json products = fixture(name)["Products"];
    for (const json& product : products) {
      SCOPED_TRACE(std::string(name) + " " + product.dump().substr(0, 80));
      const json* variations = find_member(product, "ProductVariations");
      const size_t sent = variations && variations->is_array() ? variations->size() : 0;
      auto packagings = normalize_packagings(product);
      ASSERT_EQ(packagings.size(), sent);
      for (size_t i = 0; i < sent; ++i) {
        const Packaging& p = packagings[i];
        EXPECT_EQ(p.digikey_pn, (*variations)[i]["DigiKeyProductNumber"]);
        EXPECT_FALSE(p.package_type.empty());
        EXPECT_TRUE(p.min_order && p.standard_package && p.stock);
        EXPECT_FALSE(p.breaks.empty());
        EXPECT_EQ(p.reel_fee.has_value(), p.package_type == "Digi-Reel®") << p.digikey_pn;
        // The minimum order is always priced.
        EXPECT_LE(p.breaks.front().qty, *p.min_order) << p.digikey_pn;
      }
    }
  }

  const json products = fixture("search_products.json")["Products"];
  ASSERT_EQ(products[3]["ManufacturerProductNumber"], "LM317DCYR");
  const std::vector<PriceBreak> cut = {{1, 600000},   {10, 521400},  {25, 483600},   {100, 391200},
                                       {250, 354600}, {500, 329400}, {1000, 292800}, {2500, 265200}};
  EXPECT_EQ(normalize_packagings(products[3]),
            (std::vector<Packaging>{
                {"296-11839-1-ND", "Cut Tape (CT)", 1, 100, 41210, cut, std::nullopt, false},
                {"296-11839-2-ND", "Tape & Reel (TR)", 3000, 3000, 13736, {{3000, 240000}}, std::nullopt, false},
                {"296-11839-6-ND", "Digi-Reel®", 1, 100, 41210, cut, 7'000'000, false},
            }));

  const json tricky = fixture("tricky_products.json")["Products"];
  ASSERT_EQ(tricky[2]["ManufacturerProductNumber"], "PRICE-TIES");
  // The break quantity DigiKey sent as "1000" counts; the Component record drops it.
  EXPECT_EQ(normalize_packagings(tricky[2]),
            (std::vector<Packaging>{{"TIES-ND", "Tube", 10, 100, 6834,
                                     {{1, 218750}, {10, 156250}, {100, 50}, {1000, 100000}, {5000, 123456789000050}},
                                     std::nullopt, false}}));
}

TEST(NormalizePackagings, BomFixtureProducts) {
  struct Case {
    const char* mpn;
    std::vector<std::string> types;
    std::vector<uint64_t> stock;
    std::vector<bool> marketplace;
  };
  const Case cases[] = {
      {"RC0402FR-0710KL", {"Tape & Reel (TR)", "Cut Tape (CT)", "Digi-Reel®"}, {40000, 128400, 128400},
       {false, false, false}},
      {"MAX232CPE+", {"Tube"}, {0}, {false}},
      {"TPS7A0533PDBVR", {"Cut Tape (CT)", "Tape & Reel (TR)", "Digi-Reel®"}, {7, 7, 7}, {false, false, false}},
      {"ATMEGA8-16PU", {"Tube", "Tube"}, {0, 1830}, {false, true}},
  };
  const json products = fixture("bom_products.json")["Products"];
  ASSERT_EQ(products.size(), std::size(cases));
  for (size_t i = 0; i < products.size(); ++i) {
    const Case& c = cases[i];
    SCOPED_TRACE(c.mpn);
    EXPECT_EQ(products[i]["ManufacturerProductNumber"], c.mpn);
    std::vector<std::string> types;
    std::vector<uint64_t> stock;
    std::vector<bool> marketplace;
    for (const auto& p : normalize_packagings(products[i])) {
      types.push_back(p.package_type);
      stock.push_back(p.stock.value_or(999999999));
      marketplace.push_back(p.marketplace);
    }
    EXPECT_EQ(types, c.types);
    EXPECT_EQ(stock, c.stock);
    EXPECT_EQ(marketplace, c.marketplace);
  }
  // The full reel: one break at the reel, which is also the minimum order.
  EXPECT_EQ(normalize_packagings(products[0])[0],
            (Packaging{"13-RC0402FR-0710KLTR-ND", "Tape & Reel (TR)", 10000, 10000, 40000, {{10000, 1230}},
                       std::nullopt, false}));
}

TEST(PartOfferJson, MembersInByteOrderAbsentAsNull) {
  PartOffer offer{.result = {.components = {normalize_product(fixture("search_products.json")["Products"][3])},
                             .count = 1, .query = "LM317DCYR", .exact_match = true},
                  .packagings = {Packaging{.digikey_pn = "X-ND", .breaks = {{1, 5120}}}, cut_tape()}};
  offer.packagings[1].reel_fee = 7'000'000;
  offer.packagings[1].marketplace = true;
  const std::string text = to_json(offer).dump();
  EXPECT_TRUE(text.starts_with(R"J({"packagings":[{"breaks":[{"qty":1,"unit":5120}],"digikey_pn":"X-ND",)J"
                               R"J("marketplace":false,"min_order":null,"package_type":"","reel_fee":null,)J"
                               R"J("standard_package":null,"stock":null},{"breaks":[{"qty":1,"unit":100000},)J"
                               R"J({"qty":10,"unit":16000}],"digikey_pn":"311-10.0KHRCT-ND","marketplace":true,)J"
                               R"J("min_order":1,"package_type":"Cut Tape (CT)","reel_fee":7000000,)J"
                               R"J("standard_package":5000,"stock":812000}],"result":{"components":[{)J"))
      << text;
  EXPECT_EQ(to_json(offer)["result"], to_json(offer.result));

  auto back = part_offer_from_json(json::parse(text));
  ASSERT_TRUE(back) << back.error();
  EXPECT_EQ(*back, offer);
}

TEST(PartOfferJson, EveryFixtureProductSurvivesWritingAndReading) {
  for (const char* name : {"search_products.json", "tricky_products.json", "bom_products.json"}) {
    const json products = fixture(name)["Products"];
    for (const json& product : products) {
      PartOffer offer{.result = {.components = {normalize_product(product)}, .count = 1, .query = "q",
                                 .exact_match = true},
                      .packagings = normalize_packagings(product)};
      auto back = part_offer_from_json(json::parse(to_json(offer).dump()));
      ASSERT_TRUE(back) << back.error();
      EXPECT_EQ(*back, offer) << product.dump().substr(0, 80);
    }
  }
  PartOffer not_found{.result = {.components = {}, .count = 0, .query = "NOPE", .exact_match = false}};
  EXPECT_EQ(to_json(not_found).dump(),
            R"J({"packagings":[],"result":{"components":[],"count":0,"exact_match":false,"query":"NOPE"}})J");
  EXPECT_EQ(part_offer_from_json(to_json(not_found)), not_found);
}

TEST(PartOfferJson, RefusesDamagedRecords) {
  const json good = to_json(PartOffer{.result = {.count = 0, .query = "q"}, .packagings = {cut_tape()}});
  ASSERT_TRUE(part_offer_from_json(good));
  // Each case patches the first packaging (or, with a leading "/", the whole offer).
  struct Case {
    std::string pointer;
    json value;  // a discarded value removes the member
    std::string error;
  };
  const json remove = json(json::value_t::discarded);
  const Case cases[] = {
      {"/packagings/0/digikey_pn", 5, "packagings[0]: invalid type for `digikey_pn`: expected a string, got number"},
      {"/packagings/0/digikey_pn", remove, "packagings[0]: missing field `digikey_pn`"},
      {"/packagings/0/package_type", nullptr,
       "packagings[0]: invalid type for `package_type`: expected a string, got null"},
      {"/packagings/0/min_order", 0,
       "packagings[0]: invalid type for `min_order`: expected a positive integer or null, got number"},
      {"/packagings/0/min_order", "1",
       "packagings[0]: invalid type for `min_order`: expected a positive integer or null, got string"},
      {"/packagings/0/min_order", remove, "packagings[0]: missing field `min_order`"},
      {"/packagings/0/standard_package", 1.5,
       "packagings[0]: invalid type for `standard_package`: expected a positive integer or null, got number"},
      {"/packagings/0/stock", -1,
       "packagings[0]: invalid type for `stock`: expected a non-negative integer or null, got number"},
      {"/packagings/0/reel_fee", 0,
       "packagings[0]: invalid type for `reel_fee`: expected positive whole millionths of a dollar or null, "
       "got number"},
      {"/packagings/0/reel_fee", 7.0,
       "packagings[0]: invalid type for `reel_fee`: expected positive whole millionths of a dollar or null, "
       "got number"},
      {"/packagings/0/marketplace", nullptr,
       "packagings[0]: invalid type for `marketplace`: expected a boolean, got null"},
      {"/packagings/0/breaks", json::object(),
       "packagings[0]: invalid type for `breaks`: expected an array, got object"},
      {"/packagings/0/breaks/1", json{{"qty", 1}, {"unit", 5}},
       "packagings[0]: breaks[1]: qty not above the one before"},
      {"/packagings/0/breaks/1", json{{"qty", 0}, {"unit", 5}},
       "packagings[0]: breaks[1]: invalid type for `qty`: expected a positive integer, got number"},
      {"/packagings/0/breaks/1", json{{"qty", 20}, {"unit", -5}},
       "packagings[0]: breaks[1]: invalid type for `unit`: expected whole millionths of a dollar up to a trillion "
       "dollars, got number"},
      {"/packagings/0/breaks/1", json{{"qty", 20}, {"unit", 1'000'000'000'000'000'001ULL}},
       "packagings[0]: breaks[1]: invalid type for `unit`: expected whole millionths of a dollar up to a trillion "
       "dollars, got number"},
      {"/packagings/0/breaks/1", json{{"qty", 20}}, "packagings[0]: breaks[1]: missing field `unit`"},
      {"/packagings/0/breaks/1", json::array({20, 5}),
       "packagings[0]: breaks[1]: invalid type: expected a PriceBreak object, got array"},
      {"/packagings/0", "CT", "packagings[0]: invalid type: expected a Packaging object, got string"},
      {"/packagings", nullptr, "invalid type for `packagings`: expected an array, got null"},
      {"/packagings", remove, "missing field `packagings`"},
      {"/result", remove, "missing field `result`"},
      {"/result/count", -1, "result: invalid type for `count`: expected a non-negative integer, got -1"},
      {"/result/query", remove, "result: missing field `query`"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.pointer + " " + c.value.dump());
    json damaged = good;
    const json::json_pointer at(c.pointer);
    if (c.value.is_discarded())
      damaged.at(at.parent_pointer()).erase(at.back());
    else
      damaged[at] = c.value;
    auto read = part_offer_from_json(damaged);
    ASSERT_FALSE(read);
    EXPECT_EQ(read.error(), c.error);
  }
  for (const json& other : {json(nullptr), json::array(), json("offer"), json(1)})
    EXPECT_EQ(part_offer_from_json(other).error(),
              std::string("invalid type: expected a PartOffer object, got ") + other.type_name());
}
