#include "base/utf8.h"

#include <gtest/gtest.h>

TEST(TrimWhiteSpace, RemovesUnicodeWhiteSpaceAtBothEnds) {
  struct Case {
    std::string in;
    std::string out;
  };
  for (const auto& [in, out] : {
           Case{"  LM317  ", "LM317"},
           {"\t\n\v\f\rLM317\r\n", "LM317"},
           {"\xc2\xa0LM317\xe3\x80\x80", "LM317"},      // no-break space, ideographic space
           {"\xe2\x80\x83LM 317\xc2\x85", "LM 317"},    // em space, next line; inner space kept
           {"\xe2\x80\x8bLM317", "\xe2\x80\x8bLM317"},  // zero-width space is not white space
           {"\xc2\xb5", "\xc2\xb5"},
           {"   ", ""},
           {"", ""},
           {" \xff ", "\xff"},  // a broken byte is kept as text
       })
    EXPECT_EQ(trim_white_space(in), out) << in;
}

TEST(AsciiLower, LowersOnlyAsciiLetters) {
  struct Case {
    const char* in;
    const char* out;
  };
  for (auto [in, out] : {Case{"LM358DR-ND", "lm358dr-nd"}, {"0.1 \xC2\xB5" "F \xC3\x84Z", "0.1 \xC2\xB5" "f \xC3\x84z"},
                         {"\xFF[@Z`", "\xFF[@z`"}})
    EXPECT_EQ(ascii_lower(in), out) << in;
}

TEST(ValidUtf8, RejectsMalformedSequences) {
  struct Case {
    std::string in;
    bool valid;
  };
  for (const auto& [in, valid] : {
           Case{"plain", true},
           {"\xc2\xb5\xe2\x82\xac\xf0\x9f\x94\x8c", true},
           {"", true},
           {"\xff", false},
           {"\xc2", false},              // cut short
           {"\xe2\x82", false},          // cut short after two of three
           {"\xc0\xaf", false},          // overlong "/"
           {"\xc0\x80", false},          // overlong NUL
           {"\xe0\x80\xaf", false},      // overlong in three bytes
           {"\xed\xa0\x80", false},      // surrogate
           {"\xf4\x90\x80\x80", false},  // past U+10FFFF
           {"\x80", false},
       })
    EXPECT_EQ(valid_utf8(in), valid) << in;
}

TEST(ReplaceInvalidUtf8, OneReplacementPerMaximalIllFormedPart) {
  const std::string R = "\xef\xbf\xbd";  // U+FFFD
  struct Case {
    std::string in;
    std::string out;
  };
  for (const auto& [in, out] : {
           Case{"a\xff" "b\xc2", "a" + R + "b" + R},
           {"\xe2\x82", R},                       // a cut-short sequence is one part
           {"\xf0\x9f\x94x", R + "x"},
           {"\xc0\xaf", R + R},                    // C0 never starts a sequence
           {"\xed\xa0\x80", R + R + R},            // nor does a surrogate's second byte continue one
           {"\xf4\x90\x80\x80", R + R + R + R},
           {"\xc2\xb5\xf0\x9f\x94\x8c", "\xc2\xb5\xf0\x9f\x94\x8c"},
       })
    EXPECT_EQ(replace_invalid_utf8(in), out) << in;
}
