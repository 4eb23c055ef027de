#include "install/shell_quote.h"

#include <gtest/gtest.h>

TEST(ShellQuote, EachShellGetsItsOwnEscapes) {
  struct Case {
    const char* in;
    const char* posix;
    const char* fish;
    const char* doubled;
  };
  for (auto [in, posix, fish, doubled] : {
           Case{"plain", "'plain'", "'plain'", "'plain'"},
           {"", "''", "''", "''"},
           {"it's", "'it'\\''s'", "'it\\'s'", "'it''s'"},
           {"back\\slash", "'back\\slash'", "'back\\\\slash'", "'back\\slash'"},
           {"$(reboot) `x` \"y\"", "'$(reboot) `x` \"y\"'", "'$(reboot) `x` \"y\"'", "'$(reboot) `x` \"y\"'"},
           {"\u2018curly\u2019", "'\u2018curly\u2019'", "'\u2018curly\u2019'", "'\u2018\u2018curly\u2019\u2019'"},
       }) {
    EXPECT_EQ(posix_quote(in), posix) << in;
    EXPECT_EQ(fish_quote(in), fish) << in;
    EXPECT_EQ(doubled_quote(in), doubled) << in;
  }
}
