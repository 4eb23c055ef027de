#include "mcp/mcp_summary.h"

#include <gtest/gtest.h>

#include "mcp/mcp_fake_tools.h"

using nlohmann::json;

namespace {

json result_with(std::size_t n) {
  SearchResult r{.count = 300, .query = "10k"};
  for (std::size_t i = 0; i < n; ++i) {
    Component c;
    c.mpn = "R" + std::to_string(i);
    c.manufacturer = i % 2 ? "" : "YAGEO";
    c.stock = 1000 * i;
    if (i != 1) c.unit_price = "$0.0100";
    r.components.push_back(c);
  }
  if (n == 1) r.count = 1;
  return to_json(r);
}

TEST(McpSummary, SearchNamesTheFirstFiveParts) {
  EXPECT_EQ(search_summary(result_with(0)), "no components for 10k");
  EXPECT_EQ(search_summary(result_with(1)), "1 component for 10k: R0 (YAGEO) $0.0100, 0 in stock");
  EXPECT_EQ(search_summary(result_with(7)),
            "7 of 300 components for 10k: R0 (YAGEO) $0.0100, 0 in stock; R1 no price, 1,000 in stock; "
            "R2 (YAGEO) $0.0100, 2,000 in stock; R3 $0.0100, 3,000 in stock; R4 (YAGEO) $0.0100, 4,000 in stock; "
            "and 2 more");
  EXPECT_EQ(part_summary(to_json(SearchResult{.query = "NOPE-ND"})),
            "no part numbered NOPE-ND at DigiKey (not an error: the number is unknown)");
}

TEST(McpSummary, HealthSaysWhatIsWrong) {
  struct Case {
    std::string health, text;
  };
  for (const Case& c : std::vector<Case>{
           {R"({"ok":true,"version":"0.2.0","api_reachable":true,"test_results":1234,
               "quota":{"calls_today":3,"limit":1000,"remaining":812}})",
            "backend ok (version 0.2.0); DigiKey reachable (test query: 1,234 results); "
            "DigiKey quota: 812 of 1000 left today"},
           {R"({"ok":false,"version":"0.2.0","error":"DIGIKEY_CLIENT_ID / DIGIKEY_CLIENT_SECRET not set"})",
            "backend not ok (version 0.2.0); DIGIKEY_CLIENT_ID / DIGIKEY_CLIENT_SECRET not set"},
           {R"({"ok":true,"demo":true,"api_reachable":false,"api_error":"DigiKey timed out",
               "quota":{"calls_today":0,"retry_after_s":30}})",
            "backend ok; answering from the demo catalogue; DigiKey not reachable: DigiKey timed out; "
            "DigiKey quota: rate limit reached, retry after 30 s"},
       }) {
    EXPECT_EQ(health_summary(json::parse(c.health)), c.text);
  }
}

TEST(McpSummary, BomGivesTotalsAndProblems) {
  EXPECT_EQ(bom_summary(json::parse(R"({"boards":10,"lines":[],"totals":{"lines":42,"priced":39,"not_found":2,
              "no_part_number":1,"short":1,"lifecycle":0,"total":"$123.4500","per_board":"$12.3450"}})")),
            "39 of 42 lines priced for 10 boards: $123.4500 ($12.3450 a board); 2 not found, 1 without a part "
            "number, 1 short of stock");
  EXPECT_EQ(bom_summary(json::parse(R"({"boards":1,"totals":{"lines":2,"priced":1,"not_priced":1,
              "short_of_stock":2,"total":"$1.0000","per_board":"$1.0000"}})")),
            "1 of 2 lines priced for 1 board: $1.0000; 1 not priced, 2 short of stock");
  EXPECT_EQ(bom_summary(json::object()), "0 of 0 lines priced for 1 board");
}

}  // namespace
