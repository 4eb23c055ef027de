#include "base/json_text.h"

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

TEST(JsonText, ParseErrorsAreTheReadersReason) {
  struct Case {
    std::string text;
    std::string error;
  };
  const std::string at = "[json.exception.parse_error.101] parse error at line 1, column ";
  for (const auto& [text, error] : {
           Case{"", at + "1: syntax error while parsing value - unexpected end of input; expected '[', '{', or a literal"},
           {"{", at + "2: syntax error while parsing object key - unexpected end of input; expected string literal"},
           {"nope", at + "2: syntax error while parsing value - invalid literal; last read: 'no'"},
           {"[1,]", at + "4: syntax error while parsing value - unexpected ']'; expected '[', '{', or a literal"},
           {"\"\xff\"", at + "2: syntax error while parsing value - invalid string: ill-formed UTF-8 byte; last read: '\"\xff'"},
           {"1 2", at + "3: syntax error while parsing value - unexpected number literal; expected end of input"},
           {"{\"a\":1e999}", "[json.exception.out_of_range.406] number overflow parsing '1e999'"},
       }) {
    auto parsed = parse_json_text(text);
    ASSERT_FALSE(parsed) << text;
    EXPECT_EQ(parsed.error(), error) << text;
  }
  EXPECT_EQ(parse_json_text(R"( {"b":[1,2.5,"x",null,true]} )"), nlohmann::json::parse(R"({"b":[1,2.5,"x",null,true]})"));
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
