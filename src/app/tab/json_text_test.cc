/*
 * Tests parse_json_text. Nesting past JSON_MAX_DEPTH is refused with a fixed message, even at a
 * depth of 100000. Brackets inside strings are not counted as nesting. Malformed input carries the
 * reader's "parse error" reason.
 */
#include "app/tab/json_text.h"

#include <gtest/gtest.h>

TEST(ParseJsonText, RefusesNestingBeyondTheLimitWithoutRecursing) {
  auto nested = [](int depth) { return std::string(depth, '[') + std::string(depth, ']'); };
  EXPECT_TRUE(parse_json_text(nested(JSON_MAX_DEPTH)));
  for (int depth : {JSON_MAX_DEPTH + 1, 100000}) {
    auto parsed = parse_json_text(nested(depth));
    ASSERT_FALSE(parsed) << depth;
    EXPECT_EQ(parsed.error(), "nesting deeper than 256 levels");
  }
  // Brackets inside strings, escaped quotes included, are text, not nesting.
  std::string text = "[\"" + std::string(1000, '[') + "\\\"\"]";
  // The string holds 1000 opening brackets and an escaped quote, so a depth count that ignored
  // string state or escapes would refuse it.
  auto parsed = parse_json_text(text);
  ASSERT_TRUE(parsed) << parsed.error();
  EXPECT_EQ((*parsed)[0], std::string(1000, '[') + "\"");
}

TEST(ParseJsonText, GivesTheReadersReason) {
  for (std::string text : {"", "{", "nope", "\"\xff\""}) {
    auto parsed = parse_json_text(text);
    ASSERT_FALSE(parsed) << text;
    EXPECT_NE(parsed.error().find("parse error"), std::string::npos) << parsed.error();
  }
}
