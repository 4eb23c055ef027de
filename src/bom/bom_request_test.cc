#include "bom/bom_request.h"

#include <gtest/gtest.h>

// What a client sends reads at the backend as the file read at the client: JSON carries only UTF-8.
TEST(BomRequestJson, AFileInAnotherEncodingReadsTheSameAtTheBackend) {
  struct Case { const char* name; std::string bytes; std::vector<std::string> notes; };
  std::string utf16 = "\xFF\xFE";  // little-endian, each ASCII character then a NUL
  for (char c : std::string("MPN,Qty\nX1,2\n")) utf16 += std::string{c, '\0'};
  for (const auto& [name, bytes, notes] :
       {Case{"Windows-1252", "MPN,Qty,Description\nX1,2,0.1\xB5" "F 0.1\" pitch\n", {"read as Windows-1252"}},
        Case{"UTF-16", utf16, {}}}) {
    BomRequest sent{.csv = bytes, .name = "bom.csv"};
    auto at_client = bom_request_sheet(sent);
    ASSERT_TRUE(at_client) << name << ": " << at_client.error();
    auto received = bom_request_from_json(nlohmann::json::parse(bom_request_json(sent).dump()));
    ASSERT_TRUE(received) << name << ": " << received.error();
    auto at_backend = bom_request_sheet(*received);
    ASSERT_TRUE(at_backend) << name << ": " << at_backend.error();
    EXPECT_EQ(at_backend->lines, at_client->lines) << name;
    EXPECT_EQ(at_backend->notes, notes) << name;
    EXPECT_EQ(at_client->notes, notes) << name;
  }
}
