#include "base/json_members.h"

#include <gtest/gtest.h>

using nlohmann::json;

TEST(NonNegativeInteger, TakesIntegersAndOnRequestWholeFractions) {
  struct Case {
    const char* text;
    std::optional<uint64_t> integer;
    std::optional<uint64_t> with_whole_fractions;
  };
  for (const auto& [text, integer, with_whole_fractions] : {
           Case{"0", 0, 0},
           {"20", 20, 20},
           {"18446744073709551615", 18446744073709551615ull, 18446744073709551615ull},
           {"-3", std::nullopt, std::nullopt},
           {"7.0", std::nullopt, 7},
           {"2.5", std::nullopt, std::nullopt},
           {"-0.0", std::nullopt, 0},
           {"1e2", std::nullopt, 100},
           {"18446744073709551616.0", std::nullopt, std::nullopt},
           {"1e300", std::nullopt, std::nullopt},
           {"\"5\"", std::nullopt, std::nullopt},
           {"true", std::nullopt, std::nullopt},
           {"null", std::nullopt, std::nullopt},
           {"[1]", std::nullopt, std::nullopt},
       }) {
    json value = json::parse(text);
    EXPECT_EQ(non_negative_integer(value), integer) << text;
    EXPECT_EQ(non_negative_integer(value, true), with_whole_fractions) << text;
  }
  EXPECT_EQ(non_negative_integer(json(int64_t{5})), 5u) << "a signed integer made in code";
  EXPECT_EQ(non_negative_integer(json(int64_t{-5})), std::nullopt);
}

TEST(MemberReaders, AWrongTypeReadsAsAbsent) {
  const json body = json::parse(R"({"s":"text","n":5,"t":true,"f":false,"z":null,"o":{"s":"inner"}})");
  struct Case {
    const char* name;
    bool found;
    std::string text;
    bool flag;
  };
  for (const auto& [name, found, text, flag] : {
           Case{"s", true, "text", false},
           {"n", true, "", false},
           {"t", true, "", true},
           {"f", true, "", false},
           {"z", true, "", false},
           {"o", true, "", false},
           {"missing", false, "", false},
       }) {
    EXPECT_EQ(find_member(body, name) != nullptr, found) << name;
    EXPECT_EQ(string_member(body, name), text) << name;
    EXPECT_EQ(flag_member(body, name), flag) << name;
  }
  for (const char* text : {"[\"s\"]", "\"s\"", "null", "7"}) {
    json other = json::parse(text);
    EXPECT_EQ(find_member(other, "s"), nullptr) << text;
    EXPECT_EQ(string_member(other, "s"), "") << text;
    EXPECT_FALSE(flag_member(other, "s")) << text;
  }
}

TEST(WholeNumberMember, ReadsOnlyAWholeNumberMember) {
  struct Case { const char* body; bool whole_fractions; std::optional<uint64_t> out; };
  for (auto [body, fractions, out] : {Case{R"({"n":7})", false, 7}, {R"({"n":7.0})", false, std::nullopt},
                                      {R"({"n":7.0})", true, 7}, {R"({"n":-1})", false, std::nullopt},
                                      {R"({"n":"7"})", false, std::nullopt}, {R"({"m":7})", false, std::nullopt},
                                      {R"([7])", false, std::nullopt}, {R"({"n":null})", false, std::nullopt}})
    EXPECT_EQ(whole_number_member(nlohmann::json::parse(body), "n", fractions), out) << body << fractions;
}
