/*
 * Table test of valid_utf8 and lossy_utf8. Valid input passes unchanged, and each ill-formed case
 * shows how many replacement characters it produces.
 */
#include "app/tab/utf8.h"

#include <gtest/gtest.h>

TEST(Utf8, ValidatesAndReplacesIllFormedSequences) {
  struct Case {
    const char* name;
    std::string in;
    bool valid;
    std::string lossy;
  };
  const std::string R = "\xEF\xBF\xBD";
  for (const auto& c : {
           Case{"ascii and multibyte", "ab \xC2\xB5 \xE2\x86\x92 \xF0\x9F\x98\x80", true,
                "ab \xC2\xB5 \xE2\x86\x92 \xF0\x9F\x98\x80"},
           Case{"lone continuation byte", "a\x80z", false, "a" + R + "z"},
           Case{"overlong slash", "\xC0\xAF", false, R + R},
           Case{"surrogate half", "\xED\xA0\x80", false, R + R + R},
           Case{"past U+10FFFF", "\xF4\x90\x80\x80", false, R + R + R + R},
           Case{"truncated at the end", "x\xE2\x86", false, "x" + R},
           Case{"truncated before ascii", "\xF0\x9F\x98z", false, R + "z"},
           Case{"newline kept", "boom\n", true, "boom\n"},
       }) {
    // Surrogate and past-range leads fail on their second byte, so each following continuation
    // byte becomes its own replacement; hence three and four.
    EXPECT_EQ(valid_utf8(c.in), c.valid) << c.name;
    EXPECT_EQ(lossy_utf8(c.in), c.lossy) << c.name;
  }
}
