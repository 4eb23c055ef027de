#include "digikey/component.h"

#include <gtest/gtest.h>

using nlohmann::json;

namespace {

Component full_component() {
  Component c;
  c.digikey_pn = "296-LM317T-ND";
  c.mpn = "LM317T";
  c.manufacturer = "Texas Instruments";
  c.description = "IC REG LIN POS ADJ 1.5A TO220-3";
  c.category = "Linear Voltage Regulators";
  c.stock = 12345;
  c.stock_text = "12,345 In Stock";
  c.popularity = "high";
  c.lead_time = "6 weeks";
  c.unit_price = "$0.5000";
  c.price_tiers = {{1, "$0.5000"}, {10, "$0.4500"}};
  c.min_order = 1;
  c.mult = 1;
  c.rohs = "ROHS3 Compliant";
  c.lifecycle = "Active";
  c.datasheet_url = "https://www.ti.com/lit/ds/symlink/lm317.pdf";
  c.product_url = "https://www.digikey.com/en/products/detail/LM317T";
  c.image_url = "https://mm.digikey.com/lm317.jpg";
  c.cad_3d_url = "https://example.com/model.step";
  c.cad_3d_format = "step";
  c.attributes = {{"Voltage - Output", "1.25V ~ 37V"}, {"Temperature", "0°C ~ 125°C (TJ)"}};
  return c;
}

// Member names of every object in document order, at every depth.
void collect_orders(const std::string& text, std::vector<std::vector<std::string>>& out) {
  std::vector<std::vector<std::string>> stack;
  json::parser_callback_t cb = [&](int, json::parse_event_t event, json& parsed) {
    if (event == json::parse_event_t::object_start) stack.emplace_back();
    if (event == json::parse_event_t::key) stack.back().push_back(parsed.get<std::string>());
    if (event == json::parse_event_t::object_end) {
      out.push_back(stack.back());
      stack.pop_back();
    }
    return true;
  };
  json parsed = json::parse(text, cb);
  ASSERT_FALSE(parsed.is_discarded());
}

}  // namespace

TEST(ComponentJson, WritesOptionalMembersAsNullOrLeavesThemOut) {
  Component bare;
  json j = to_json(bare);
  for (const char* key : {"unit_price", "datasheet_url", "product_url", "image_url"}) {
    ASSERT_TRUE(j.contains(key)) << key;
    EXPECT_TRUE(j[key].is_null()) << key;
  }
  EXPECT_FALSE(j.contains("cad_3d_url"));
  EXPECT_FALSE(j.contains("cad_3d_format"));
  EXPECT_EQ(j.size(), 19u);

  SearchResult search{{bare}, 7, "LM317", std::nullopt};
  EXPECT_FALSE(to_json(search).contains("exact_match"));
  SearchResult part{{}, 0, "X", false};
  EXPECT_EQ(to_json(part)["exact_match"], false);
}

TEST(ComponentJson, MembersComeOutInAscendingByteOrderAtEveryDepth) {
  SearchResult r{{full_component(), Component{}}, 2, "LM317", true};
  for (const std::string& text : {to_json(r).dump(), to_json(r).dump(2)}) {
    std::vector<std::vector<std::string>> orders;
    collect_orders(text, orders);
    ASSERT_FALSE(orders.empty());
    for (const auto& keys : orders) EXPECT_TRUE(std::is_sorted(keys.begin(), keys.end())) << text;
  }
  EXPECT_EQ(to_json(r).dump().substr(0, 15), R"({"components":[)");
  EXPECT_EQ(to_json(PriceTier{5, "$1.0000"}).dump(), R"({"price":"$1.0000","qty":5})");
}

TEST(ComponentJson, PrettyFormUsesTwoSpaces) {
  SearchResult empty{{}, 0, "x", std::nullopt};
  EXPECT_EQ(to_json(empty).dump(2), "{\n  \"components\": [],\n  \"count\": 0,\n  \"query\": \"x\"\n}");
}

TEST(ComponentJson, RoundTripsThroughText) {
  for (const SearchResult& r : {SearchResult{{full_component(), Component{}}, 99, "LM317", std::nullopt},
                                SearchResult{{full_component()}, 1, "LM317T", true},
                                SearchResult{{}, 0, "nothing", false}}) {
    auto back = search_result_from_json(json::parse(to_json(r).dump(2)));
    ASSERT_TRUE(back) << back.error();
    EXPECT_EQ(*back, r);
  }
}

TEST(ComponentJson, LenientCountReaders) {
  struct Case {
    const char* name;
    json in;
    std::string expected;  // value, or the error text
  };
  auto u64 = [](const json& v) {
    auto r = lenient_u64(v);
    return r ? std::to_string(*r) : r.error();
  };
  for (const auto& [name, in, expected] : {
           Case{"integer", 1234, "1234"},
           Case{"string with commas", "1,234", "1234"},
           Case{"plus sign", "+7", "7"},
           Case{"null", nullptr, "0"},
           Case{"fraction", 5.0, "not u64"},
           Case{"negative", -1, "not u64"},
           Case{"bool", true, "expected u64, got true"},
           Case{"array", json::array({1}), "expected u64, got [1]"},
           Case{"empty string", "", "cannot parse integer from empty string"},
           Case{"space", "1 2", "invalid digit found in string"},
           Case{"minus", "-3", "invalid digit found in string"},
           Case{"sign alone", "+", "invalid digit found in string"},
           Case{"overflow", "18446744073709551616", "number too large to fit in target type"},
       })
    EXPECT_EQ(u64(in), expected) << name;

  auto u32 = [](const json& v) {
    auto r = lenient_u32(v);
    return r ? std::to_string(*r) : r.error();
  };
  for (const auto& [name, in, expected] : {
           Case{"integer", 100, "100"},
           Case{"low 32 bits", 4294967296ULL, "0"},
           Case{"low 32 bits plus one", 4294967297ULL, "1"},
           Case{"string", "2", "2"},
           Case{"commas are digits errors", "1,000", "invalid digit found in string"},
           Case{"null", nullptr, "1"},
           Case{"negative", -1, "not u32"},
           Case{"fraction", 1.5, "not u32"},
           Case{"overflow", "4294967296", "number too large to fit in target type"},
           Case{"object", json::object(), "expected u32, got {}"},
       })
    EXPECT_EQ(u32(in), expected) << name;
}

TEST(ComponentJson, ReadingErrors) {
  json good = to_json(full_component());
  auto without = [&](const char* key) {
    json j = good;
    j.erase(key);
    return j;
  };
  auto with = [&](const char* key, json value) {
    json j = good;
    j[key] = std::move(value);
    return j;
  };
  struct Case {
    const char* name;
    json in;
    std::string error;  // empty: reads
  };
  for (const auto& [name, in, error] : {
           Case{"missing mpn", without("mpn"), "missing field `mpn`"},
           Case{"missing attributes", without("attributes"), "missing field `attributes`"},
           Case{"missing unit_price reads", without("unit_price"), ""},
           Case{"missing cad reads", without("cad_3d_url"), ""},
           Case{"unknown keys ignored", with("extra", 1), ""},
           Case{"stock string", with("stock", "1,234"), ""},
           Case{"stock fraction", with("stock", 5.0), "not u64"},
           Case{"stock true", with("stock", true), "expected u64, got true"},
           Case{"min_order string with comma", with("min_order", "1,000"), "invalid digit found in string"},
           Case{"mpn number", with("mpn", 5), "invalid type for `mpn`: expected a string, got 5"},
           Case{"tier qty negative", with("price_tiers", json::array({{{"qty", -1}, {"price", "$1"}}})), "not u32"},
           Case{"short array", json::array({"a", "b"}), "invalid length 2, expected struct Component with 21 elements"},
       }) {
    auto r = component_from_json(in);
    if (error.empty())
      EXPECT_TRUE(r) << name << ": " << r.error();
    else
      EXPECT_EQ(r ? std::string("read") : r.error(), error) << name;
  }
  EXPECT_EQ(component_from_json(with("stock", "1,234"))->stock, 1234u);
  EXPECT_EQ(component_from_json(with("min_order", nullptr))->min_order, 1u);
  EXPECT_EQ(component_from_json(with("mult", "2"))->mult, 2u);
  EXPECT_EQ(component_from_json(with("stock", nullptr))->stock, 0u);

  json nested = {{"components", json::array({without("mpn")})}, {"count", 1}, {"query", "q"}};
  EXPECT_EQ(search_result_from_json(nested).error(), "missing field `mpn`");
  EXPECT_EQ(search_result_from_json(json::array({json::array(), 0, "q", nullptr, 5})).error(),
            "invalid length 5, expected fewer elements in array");
  auto from_array = search_result_from_json(json::array({json::array(), 3, "q", true}));
  ASSERT_TRUE(from_array);
  EXPECT_EQ(from_array->count, 3u);
  EXPECT_EQ(from_array->exact_match, true);
}
