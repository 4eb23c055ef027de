#include "digikey/json_text.h"

#include <gtest/gtest.h>

TEST(JsonText, RefusesNestingThatWouldExhaustTheStack) {
  std::string deep(100000, '[');
  auto parsed = parse_json_text(deep);
  ASSERT_FALSE(parsed);
  EXPECT_EQ(parsed.error(), "nesting deeper than 256 levels");
  EXPECT_FALSE(parse_json_text(std::string(300, '[') + std::string(300, ']')));

  std::string ok = std::string(256, '[') + std::string(256, ']');
  EXPECT_TRUE(parse_json_text(ok));
  // Brackets inside strings do not count, escaped quotes do not end them.
  EXPECT_TRUE(parse_json_text("[\"" + std::string(1000, '[') + "\\\"\"]"));
  // Closing brackets first cannot buy extra depth.
  EXPECT_FALSE(json_depth_within_limit(std::string(1000, ']') + std::string(300, '[')));
}

TEST(JsonText, ParseErrorsAreMessages) {
  for (const char* text : {"", "{", "nope", "[1,]", "\"\xff\""}) {
    auto parsed = parse_json_text(text);
    ASSERT_FALSE(parsed) << text;
    EXPECT_FALSE(parsed.error().empty());
  }
}

TEST(JsonText, OnlyWhiteSpaceMayFollowTheDocument) {
  struct Case {
    const char* name;
    std::string text;
    bool valid;
  };
  for (const auto& [name, text, valid] : {
           Case{"trailing white space", " {\"a\":1} \r\n\t", true},
           {"NUL byte then junk", std::string("{}\0junk", 7), false},
           {"lone trailing NUL", std::string("{}\0", 3), false},
           {"NUL after white space", std::string("[1] \0", 5), false},
           {"scalar then NUL", std::string("1\0", 2), false},
           {"second document", "{} {}", false},
           {"trailing letters", "{} x", false},
       }) {
    auto parsed = parse_json_text(text);
    EXPECT_EQ(parsed.has_value(), valid) << name;
  }
  EXPECT_EQ(parse_json_text(std::string("{}\0x", 4)).error(), "NUL byte at offset 2");
}
