/*
 * Table-driven check that normalize_substitutes reads each answer into the expected list, from a
 * full entry down to answers with wrong types, missing members, entries naming no part, or no list
 * at all. Each expected list is also written with substitutes_json and read back with
 * substitutes_from_json, which must return it unchanged. A final check shows the store reader
 * rejecting a non-object entry.
 */
#include <gtest/gtest.h>

#include "digikey/substitute.h"

using nlohmann::json;

TEST(NormalizeSubstitutes, ReadsEveryMemberDefensively) {
  struct Case {
    const char* name;
    json answer;
    std::vector<Substitute> expected;
  };
  for (const auto& [name, answer, expected] : std::vector<Case>{
           {"DigiKey's whole entry",
            json::parse(R"({"ProductSubstitutesCount": 1, "ProductSubstitutes": [{"SubstituteType": "Direct",
              "ProductUrl": "https://www.digikey.com/p/1", "ParameterDiff": "", "DigiKeyProductNumber": "296-LM358P-ND",
              "QuantityAvailable": 41233, "Manufacturer": {"Id": 296, "Name": "Texas Instruments"},
              "ManufacturerProductNumber": "LM358P", "Description": "IC OPAMP GP 2 CIRCUIT 8DIP"}]})"),
            {{.kind = "Direct", .digikey_pn = "296-LM358P-ND", .mpn = "LM358P", .manufacturer = "Texas Instruments",
              .description = "IC OPAMP GP 2 CIRCUIT 8DIP", .product_url = "https://www.digikey.com/p/1", .stock = 41233}}},
           {"a description as an object, members missing or of other types",
            json::parse(R"({"ProductSubstitutes": [{"SubstituteType": 7, "ManufacturerProductNumber": "X1",
              "Description": {"ProductDescription": "RES 10K"}, "Manufacturer": "acme", "QuantityAvailable": -3}]})"),
            {{.mpn = "X1", .description = "RES 10K"}}},
           {"an entry naming no part is left out",
            json::parse(R"({"ProductSubstitutes": [{"SubstituteType": "Direct"}, null, 5, {"DigiKeyProductNumber": "D-ND"}]})"),
            {{.digikey_pn = "D-ND"}}},
           {"no list", json::parse(R"({"ProductSubstitutes": {"a": 1}})"), {}},
           {"not an object", json::parse("[1, 2]"), {}},
       }) {
    // The case name is streamed so a failure shows which answer went wrong.
    EXPECT_EQ(normalize_substitutes(answer), expected) << name;
    // What the store keeps reads back the same.
    auto back = substitutes_from_json(substitutes_json(expected));
    // ASSERT ends the whole test on failure, so later cases are not checked after a failed read.
    ASSERT_TRUE(back) << name;
    EXPECT_EQ(*back, expected) << name;
  }
  // A non-object entry must make the strict store reader fail, unlike normalize_substitutes, which
  // skips such entries.
  EXPECT_FALSE(substitutes_from_json(json::parse(R"({"substitutes": [1]})")));
}
