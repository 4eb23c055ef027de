/*
 * Tests the DigiKey normaliser from the bottom up: first price formatting, thousands grouping and
 * lead-time parsing on their own, then normalize_product on small hand-built documents and on
 * products from two fixture files under the source tree. Most tests are tables of input and
 * expected output, and each row streams its input on failure so the failing row can be told apart.
 * Each hand-built document holds only the member under test, so every other field must come out at
 * its default. Products in the tricky fixture are found by their manufacturer part number.
 */
#include "digikey/normalize.h"

#include <gtest/gtest.h>

#include <fstream>

using nlohmann::json;

namespace {

// The path is fixed at build time through ORVANE_SOURCE_DIR; an unreadable or malformed file makes
// json::parse throw, which fails the test that asked for it.
json fixture(const char* name) {
  std::ifstream in(std::string(ORVANE_SOURCE_DIR) + "/tests/fixtures/digikey/" + name);
  return json::parse(in);
}

// The fixture product whose ManufacturerProductNumber is `mpn`.
json tricky(const std::string& mpn) {
  // Reads the file afresh on every call, and passes over any entry in Products that is not an
  // object.
  const json answer = fixture("tricky_products.json");
  for (const json& p : answer["Products"])
    if (p.is_object() && p.value("ManufacturerProductNumber", "") == mpn) return p;
  // A missing part number fails the test but still returns an empty object, so the caller's
  // expectations still run and report against defaults.
  ADD_FAILURE() << "no tricky product " << mpn;
  return json::object();
}

}  // namespace

TEST(FormatPrice, RoundsHalfToEvenOnTheExactValue) {
  struct Case {
    double in;
    const char* out;
  };
  for (auto [in, out] : {
           // Each row pins one rounding case: formatting works from the double's exact binary
           // value, so a decimal that looks like a tie may not be one. The sign is dropped when
           // the result rounds to zero and kept after the label otherwise.
           Case{0.1, "$0.1000"},
           {2, "$2.0000"},
           {0, "$0.0000"},
           {0.03125, "$0.0312"},   // exact tie, 2 is even
           {0.21875, "$0.2188"},   // exact tie, 8 is even
           {0.15625, "$0.1562"},
           {0.00005, "$0.0001"},   // not a tie: the double lies just above 0.00005
           {0.00015, "$0.0001"},   // nor is this: the double lies just below
           {1.00005, "$1.0001"},
           {0.99995, "$1.0000"},   // just above, carrying into the units
           {2.00005, "$2.0000"},   // just below
           {9.99999, "$10.0000"},  // carry through every digit
           {123456789.00005, "$123456789.0000"},
           {1e20, "$100000000000000000000.0000"},
           {1.5e15, "$1500000000000000.0000"},
           {-0.00001, "$0.0000"},  // no "-0"
           {-2.5, "$-2.5000"},
       })
    EXPECT_EQ(format_price(in), out) << in;
  // The largest double, about 1.8e308, must print in full, never in exponent form: one label
  // character, 309 integer digits, then the point and four decimals.
  EXPECT_EQ(format_price(1.7976931348623157e308).size(), 1 + 309 + 5u);
}

TEST(GroupThousands, PutsACommaBetweenGroupsOfThree) {
  struct Case {
    uint64_t in;
    const char* out;
  };
  // The last row is the largest uint64_t: twenty digits, split as 18 followed by six groups of
  // three.
  for (auto [in, out] : {Case{0, "0"}, {999, "999"}, {1000, "1,000"}, {100000, "100,000"}, {1234567, "1,234,567"},
                         {18446744073709551615ull, "18,446,744,073,709,551,615"}})
    EXPECT_EQ(group_thousands(in), out) << in;
}

TEST(LeadTime, AcceptsIntegersAndWeekCountsInText) {
  struct Case {
    json in;
    const char* out;
  };
  for (const auto& [in, out] : {
           // The rows fix the accepted shape exactly: digits alone, or digits, a run of spaces or
           // tabs, then weeks in any case, with no sign, no outer whitespace and nothing after.
           // Leading zeros are dropped (007 gives 7), a count past uint64_t is refused, and among
           // numbers only integers qualify, so 12.0 gives nothing.
           Case{12, "12 weeks"},
           {0, "0 weeks"},
           {"52", "52 weeks"},
           {"0", "0 weeks"},
           {"6 Weeks", "6 weeks"},
           {"6 WEEKS", "6 weeks"},
           {"6 \t weeks", "6 weeks"},
           {"007", "7 weeks"},
           {"6weeks", ""},
           {"6 days", ""},
           {"6 weeks later", ""},
           {" 6", ""},
           {"6 ", ""},
           {"-6", ""},
           {"+6", ""},
           {"", ""},
           {"weeks", ""},
           {"99999999999999999999", ""},
           {-1, ""},
           {12.5, ""},
           {12.0, ""},
           {nullptr, ""},
           {true, ""},
           {json::array({12}), ""},
       })
    EXPECT_EQ(lead_time_text(in), out) << in.dump();
}

TEST(NormalizeProduct, EmptyObjectAndNonObjectsGiveDefaults) {
  // Only these two members differ from a default Component, so normalize_product fills them in
  // even when the input is not an object at all.
  Component expected;
  expected.stock_text = "Out of Stock";
  expected.popularity = "low";
  for (const json& in : {json::object(), json("a string"), json::array({1, 2}), json(nullptr), json(5)})
    EXPECT_EQ(normalize_product(in), expected) << in.dump();
}

TEST(NormalizeProduct, StockTextAndPopularity) {
  struct Case {
    json qty;
    uint64_t stock;
    const char* text;
    const char* popularity;
  };
  // Popularity steps at 1,000 and 10,000: 999 is low, 1,000 and 9,999 are medium, 10,000 is high.
  // Stock must be a non-negative JSON integer; a string, a negative or a fraction reads as zero,
  // and so shows as Out of Stock.
  for (const auto& [qty, stock, text, popularity] : {
           Case{999, 999, "999 In Stock", "low"},
           {1000, 1000, "1,000 In Stock", "medium"},
           {9999, 9999, "9,999 In Stock", "medium"},
           {10000, 10000, "10,000 In Stock", "high"},
           {1234567, 1234567, "1,234,567 In Stock", "high"},
           {0, 0, "Out of Stock", "low"},
           {"1500", 0, "Out of Stock", "low"},
           {-5, 0, "Out of Stock", "low"},
           {15.5, 0, "Out of Stock", "low"},
       }) {
    Component c = normalize_product({{"QuantityAvailable", qty}});
    EXPECT_EQ(c.stock, stock) << qty.dump();
    EXPECT_EQ(c.stock_text, text) << qty.dump();
    EXPECT_EQ(c.popularity, popularity) << qty.dump();
  }
}

TEST(NormalizeProduct, PricesAndOrderingComeFromTheFirstVariation) {
  // Only the first variation counts, so B-ND's part number and tiers never appear. Tiers keep only
  // rows with an integer quantity and a numeric price: the string quantity, the string price and
  // the bare string are dropped, while the integer price 1 is kept and formatted as $1.0000.
  json product = {
      {"UnitPrice", 0.5},
      {"ProductVariations",
       {{{"DigiKeyProductNumber", "A-ND"},
         {"MinimumOrderQuantity", 4294967297ull},  // low 32 bits kept
         {"StandardPricing",
          {{{"BreakQuantity", 1}, {"UnitPrice", 0.5}},
           {{"BreakQuantity", "10"}, {"UnitPrice", 0.4}},
           {{"BreakQuantity", 100}, {"UnitPrice", "0.3"}},
           {{"BreakQuantity", 1000}, {"UnitPrice", 1}},
           "not a tier"}}},
        {{"DigiKeyProductNumber", "B-ND"}, {"StandardPricing", {{{"BreakQuantity", 5}, {"UnitPrice", 9}}}}}}},
  };
  Component c = normalize_product(product);
  EXPECT_EQ(c.digikey_pn, "A-ND");
  EXPECT_EQ(c.unit_price, "$0.5000");
  // 4294967297 is 2^32 + 1, so keeping the low 32 bits leaves 1.
  EXPECT_EQ(c.min_order, 1u);
  EXPECT_EQ(c.mult, 1u);
  EXPECT_EQ(c.price_tiers, (std::vector<PriceTier>{{1, "$0.5000"}, {1000, "$1.0000"}}));

  // With no variation, the part number and tiers stay empty and min_order stays 1, yet unit_price
  // still comes from the product's own UnitPrice.
  Component bare = normalize_product({{"UnitPrice", 1.25}, {"ProductVariations", json::array()}});
  EXPECT_EQ(bare.digikey_pn, "");
  EXPECT_EQ(bare.min_order, 1u);
  EXPECT_TRUE(bare.price_tiers.empty());
  EXPECT_EQ(bare.unit_price, "$1.2500");
  EXPECT_EQ(normalize_product({{"ProductVariations", {{{"DigiKeyProductNumber", "X"}}}}}).min_order, 1u);
}

TEST(NormalizeProduct, CadModelFromMediaLinks) {
  struct Case {
    const char* name;
    json links;
    std::optional<std::string> url;
    std::optional<std::string> format;
  };
  auto link = [](const char* type, const char* url) { return json{{"MediaType", type}, {"Url", url}}; };
  // The rows show the rules. The first link whose MediaType qualifies and whose Url is a non-empty
  // string wins. Its format comes from an extension found anywhere in the URL, in any case; step
  // is checked before zip, .igs reads as iges, and step is used when no extension is found. A
  // MediaLinks that is not an array yields nothing.
  for (const auto& [name, links, url, format] : {
           Case{"datasheet skipped, CAD model kept as given", {link("Datasheets", "https://x/d.pdf"),
                                                               link("EDA / CAD Models", "https://x/M.STEP")},
                "https://x/M.STEP", "step"},
           {"empty url passed over", {link("3D Model", ""), link("3D Models", "https://x/b.stl")}, "https://x/b.stl",
            "stl"},
           {"first qualifying wins", {link("3d", "https://x/a.igs"), link("cad", "https://x/b.stp")}, "https://x/a.igs",
            "iges"},
           {"step tested before zip", {link("3D Model", "https://x/model.step.zip")}, "https://x/model.step.zip", "step"},
           {"zip", {link("Design Files", "https://x/files.ZIP")}, "https://x/files.ZIP", "zip"},
           {"iges upper case", {link("3D Model", "https://x/m.IGS")}, "https://x/m.IGS", "iges"},
           {"no known extension", {link("3D Model", "https://x/download?id=4")}, "https://x/download?id=4", "step"},
           {"extension anywhere", {link("3D Model", "https://x/a.stl/get")}, "https://x/a.stl/get", "stl"},
           {"design files (pdf) does not qualify", {link("Design Files (PDF)", "https://x/a.zip")}, {}, {}},
           {"3d printing does not equal 3d", {link("3D Printing", "https://x/a.stl")}, {}, {}},
           {"missing type", {json{{"Url", "https://x/a.stl"}}}, {}, {}},
           {"url not a string", {json{{"MediaType", "3D Model"}, {"Url", 5}}}, {}, {}},
           {"not an array", json{{"MediaType", "3D Model"}, {"Url", "https://x/a.stl"}}, {}, {}},
       }) {
    Component c = normalize_product({{"MediaLinks", links}});
    EXPECT_EQ(c.cad_3d_url, url) << name;
    EXPECT_EQ(c.cad_3d_format, format) << name;
  }
}

TEST(NormalizeProduct, AttributesKeepOrderAndSkipNonText) {
  // Names come from ParameterText, else Parameter, and values from ValueText, else Value; the Text
  // forms win when both are present. An entry is dropped when the member it has is not a string: a
  // numeric ValueText, or a null ParameterText, which does not fall back to Parameter. Empty
  // strings are kept.
  json parameters = {
      {{"ParameterText", "Capacitance"}, {"ValueText", "0.1 µF"}},
      {{"Parameter", "Operating Temperature"}, {"Value", "-55°C ~ 125°C"}},
      {{"ParameterText", "Count"}, {"ValueText", 3}},
      {{"ParameterText", nullptr}, {"Parameter", "Fallback"}, {"ValueText", "x"}},
      {{"ParameterText", "Empty"}, {"ValueText", ""}},
      {{"ParameterText", "Preferred"}, {"Parameter", "Other"}, {"ValueText", "a"}, {"Value", "b"}},
      "not a parameter",
  };
  EXPECT_EQ(normalize_product({{"Parameters", parameters}}).attributes,
            (std::vector<Attribute>{{"Capacitance", "0.1 µF"},
                                    {"Operating Temperature", "-55°C ~ 125°C"},
                                    {"Empty", ""},
                                    {"Preferred", "a"}}));
}

TEST(NormalizeProduct, RealisticProductFromTheSearchFixture) {
  const json answer = fixture("search_products.json");
  // Spot-checks every field of the first real product. The last attribute being Package / Case
  // shows that DigiKey's parameter order is kept to the end.
  Component c = normalize_product(answer["Products"][0]);
  EXPECT_EQ(c.digikey_pn, "296-10000-5-ND");
  EXPECT_EQ(c.mpn, "LM317T/NOPB");
  EXPECT_EQ(c.manufacturer, "Texas Instruments");
  EXPECT_EQ(c.description, "IC REG LIN POS ADJ 1.5A TO220-3");
  EXPECT_EQ(c.category, "Integrated Circuits (ICs)");
  EXPECT_EQ(c.stock, 6834u);
  EXPECT_EQ(c.stock_text, "6,834 In Stock");
  EXPECT_EQ(c.popularity, "medium");
  EXPECT_EQ(c.lead_time, "6 weeks");
  EXPECT_EQ(c.unit_price, "$1.7100");
  ASSERT_EQ(c.price_tiers.size(), 8u);
  EXPECT_EQ(c.price_tiers[1], (PriceTier{10, "$1.4860"}));
  EXPECT_EQ(c.rohs, "RoHS non-compliant");
  EXPECT_EQ(c.lifecycle, "Active");
  EXPECT_EQ(c.product_url, "https://www.digikey.com/en/products/detail/texas-instruments/lm317t-nopb/1000000");
  EXPECT_FALSE(c.cad_3d_url);
  ASSERT_FALSE(c.attributes.empty());
  EXPECT_EQ(c.attributes.back(), (Attribute{"Package / Case", "TO-220-3"}));
}

TEST(NormalizeProduct, TrickyFixtureProducts) {
  // The unit and tier prices reuse the FormatPrice ties, so whole products round the same way as
  // format_price alone.
  Component ties = normalize_product(tricky("PRICE-TIES"));
  EXPECT_EQ(ties.unit_price, "$0.0312");
  EXPECT_EQ(ties.min_order, 10u);
  EXPECT_EQ(ties.price_tiers, (std::vector<PriceTier>{{1, "$0.2188"}, {10, "$0.1562"}, {100, "$0.0001"},
                                                      {5000, "$123456789.0000"}}));

  Component huge = normalize_product(tricky("HUGE-STOCK"));
  EXPECT_EQ(huge.stock_text, "12,345,678 In Stock");
  EXPECT_EQ(huge.unit_price, "$0.0000");
  EXPECT_EQ(huge.lead_time, "6 weeks");

  // Members of the wrong JSON type fall back to their defaults field by field, while the
  // attributes that are still text come through.
  Component wrong = normalize_product(tricky("WRONG-TYPES"));
  EXPECT_EQ(wrong.manufacturer, "");
  EXPECT_EQ(wrong.description, "");
  EXPECT_EQ(wrong.category, "");
  EXPECT_EQ(wrong.stock, 0u);
  EXPECT_FALSE(wrong.unit_price);
  EXPECT_EQ(wrong.lead_time, "");
  EXPECT_EQ(wrong.digikey_pn, "");
  EXPECT_EQ(wrong.rohs, "");
  EXPECT_EQ(wrong.lifecycle, "");
  EXPECT_FALSE(wrong.datasheet_url);
  EXPECT_FALSE(wrong.product_url);
  EXPECT_EQ(wrong.attributes, (std::vector<Attribute>{{"Tolerance", "±1%"}, {"Temperature", "-40°C ~ 85°C"}}));

  Component media = normalize_product(tricky("MEDIA-3D-STEP"));
  EXPECT_EQ(media.cad_3d_url, "https://componentsearchengine.com/3D/LM317T-NOPB.STEP");
  EXPECT_EQ(media.cad_3d_format, "step");
  // Despite ZIP in its part number, this product gives iges, since the format is taken from the
  // chosen link's URL.
  EXPECT_EQ(normalize_product(tricky("MEDIA-3D-ZIP")).cad_3d_format, "iges");

  // Text passes through unchanged, markup, quotes and ampersands included; escaping is left to
  // whatever renders it.
  Component markup = normalize_product(tricky("<img src=x onerror=alert(1)>"));
  EXPECT_EQ(markup.datasheet_url, "javascript:alert(document.cookie)");  // passed on as data; pages must not link it
  EXPECT_EQ(markup.description, "<b>BOLD</b> <script>alert('x')</script> & \"quotes\"");

  // A lead time given as a JSON number rather than as text still reads as weeks.
  EXPECT_EQ(normalize_product(tricky("LEAD-AS-NUMBER")).lead_time, "52 weeks");
}
