#include "base/console.h"

#include <gtest/gtest.h>

TEST(StripAnsi, RemovesOnlyEscBracketSequences) {
  struct Case {
    const char* name;
    std::string in;
    std::string out;
  };
  for (const auto& [name, in, out] : {
           Case{"bold green word", "\x1b[1m\x1b[32mword\x1b[0m", "word"},
           Case{"parameters dropped with the sequence", "a\x1b[1;31;40mb", "ab"},
           Case{"unfinished sequence runs to the end", "keep\x1b[12;3", "keep"},
           Case{"ESC not followed by [ stays", "x\x1b]y", "x\x1b]y"},
           Case{"ESC at the very end stays", "x\x1b", "x\x1b"},
           Case{"no escapes", "plain text", "plain text"},
           Case{"sequence ends at the first letter", "\x1b[2Jtext", "text"},
       })
    EXPECT_EQ(strip_ansi(in), out) << name;
}
