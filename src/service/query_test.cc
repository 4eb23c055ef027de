#include "service/query.h"

#include <gtest/gtest.h>

TEST(PercentDecode, DecodesEscapesAndKeepsStrayPercents) {
  struct Case { const char* in; const char* out; };
  for (auto [in, out] : {
           Case{"op+amp%20dual", "op amp dual"},
           {"100%", "100%"},
           {"%zz", "%zz"},
           {"%4", "%4"},
           {"%%41", "%A"},
           {"%C2%B5F", "\xC2\xB5" "F"},
           {"%c2%b5", "\xC2\xB5"},
           {"a%2Bb", "a+b"},
           {"%FF", "\xEF\xBF\xBD"},
           {"%E2%82", "\xEF\xBF\xBD"},
           {"%C0%AFx", "\xEF\xBF\xBD\xEF\xBF\xBDx"},
           {"%ED%A0%80", "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"},
           {"", ""},
       })
    EXPECT_EQ(percent_decode(in), out) << in;
}

TEST(ParseQuery, SplitsPairsAndLetTheLastWin) {
  using Map = std::map<std::string, std::string>;
  struct Case { const char* target; Map out; };
  const Case cases[] = {
      {"/search", {}},
      {"/search?", {}},
      {"/search?keyword", {}},
      {"/search?keyword=a&keyword=b", {{"keyword", "b"}}},
      {"/s?a=1&&b=2&", {{"a", "1"}, {"b", "2"}}},
      {"/s?a=x=y", {{"a", "x=y"}}},
      {"/s?=v&k=", {{"", "v"}, {"k", ""}}},
      {"/s?in%53tock=%74rue", {{"inStock", "true"}}},
      {"/s?a=1?b=2", {{"a", "1?b=2"}}},
  };
  for (const auto& c : cases) EXPECT_EQ(parse_query(c.target), c.out) << c.target;
}

TEST(ParseLimit, AcceptsOnlyPlainUnsigned32BitNumbers) {
  struct Case { const char* in; uint32_t out; };
  for (auto [in, out] : {
           Case{"5", 5},
           {"+5", 5},
           {"0", 0},
           {"007", 7},
           {"4294967295", 4294967295u},
           {"4294967296", 10},
           {"99999999999999999999", 10},
           {"-5", 10},
           {"+", 10},
           {"", 10},
           {"abc", 10},
           {"5 ", 10},
           {" 5", 10},
           {"++5", 10},
           {"5.0", 10},
       })
    EXPECT_EQ(parse_limit(in), out) << in;
}
