/*
 * Table tests of outside_text and inert_text. They check that controls and whole escape sequences
 * become one U+FFFD each, that whitespace controls become blanks, and that ill-formed UTF-8 is
 * replaced. Long text is cut at the byte limit on a character boundary with an ellipsis, and
 * inert_text applies the same replacements without cutting.
 */
#include "base/outside_text.h"

#include <gtest/gtest.h>

#include "base/utf8.h"

namespace {
const std::string R = "\xEF\xBF\xBD";  // U+FFFD
}

// Each escape sequence, including its parameters or string body, becomes a single replacement. A
// CSI that a line break interrupts ends at the break; the break becomes a blank and the text after
// it is kept. The length-taking string constructor keeps the embedded NUL.
TEST(OutsideText, ReplacesControlsAndWholeEscapeSequences) {
  struct Case {
    const char* name;
    std::string in;
    std::string out;
  };
  for (const auto& [name, in, out] : {
           Case{"plain text stays", "Bearer token is expired", "Bearer token is expired"},
           {"non-ASCII stays", "10 \xC2\xB5" "F, 85 \xC2\xB0" "C", "10 \xC2\xB5" "F, 85 \xC2\xB0" "C"},
           {"line breaks and tabs become blanks", "bad\r\nOK: 4 components\tx", "bad  OK: 4 components x"},
           {"colour sequence", "a\x1b[1;31mred\x1b[0m", "a" + R + "red" + R},
           {"OSC title ended by BEL", "x\x1b]0;owned\x07y", "x" + R + "y"},
           {"OSC clipboard ended by ESC \\", "x\x1b]52;c;ZXZpbA==\x1b\\y", "x" + R + "y"},
           {"unterminated OSC runs to the end", "x\x1b]0;title and more", "x" + R},
           {"DCS string", "x\x1bPq#0;2\x1b\\y", "x" + R + "y"},
           {"two-character escape", "x\x1b" "cy", "x" + R + "y"},
           {"charset escape with intermediate", "x\x1b(By", "x" + R + "y"},
           {"ESC at the end", "x\x1b", "x" + R},
           {"C1 CSI (U+009B)", "x\xC2\x9B" "2Jy", "x" + R + "y"},
           {"C1 OSC ended by C1 ST", "x\xC2\x9D" "0;t\xC2\x9Cy", "x" + R + "y"},
           {"other C0 and C1 controls, DEL", std::string("a\0b\x07" "c\x7f" "d\xC2\x85" "e", 10),
            "a" + R + "b" + R + "c" + R + "d" + R + "e"},
           {"CSI broken off by a control keeps what follows", "x\x1b[12\ny", "x" + R + " y"},
           {"ill-formed UTF-8", "a\xFF" "b\xE2\x82", "a" + R + "b" + R},
       })
    EXPECT_EQ(outside_text(in), out) << name;
}

// The limit counts output bytes before the ellipsis. With 2047 'a' bytes, the two-byte µ would
// reach 2049 and pass 2048, so it is dropped whole and the ellipsis follows. Every result must
// also be valid UTF-8.
TEST(OutsideText, CutsLongTextAtACharacterBoundaryWithAnEllipsis) {
  const std::string ellipsis = "\xE2\x80\xA6";
  struct Case {
    const char* name;
    std::string in;
    std::string out;
  };
  for (const auto& [name, in, out] : {
           Case{"exactly the limit stays whole", std::string(OUTSIDE_TEXT_MAX, 'a'),
                std::string(OUTSIDE_TEXT_MAX, 'a')},
           {"one byte over is cut", std::string(OUTSIDE_TEXT_MAX + 1, 'a'),
            std::string(OUTSIDE_TEXT_MAX, 'a') + ellipsis},
           {"a character across the limit goes whole",
            std::string(OUTSIDE_TEXT_MAX - 1, 'a') + "\xC2\xB5", std::string(OUTSIDE_TEXT_MAX - 1, 'a') + ellipsis},
           {"fifty megabytes", std::string(50 << 20, 'x'), std::string(OUTSIDE_TEXT_MAX, 'x') + ellipsis},
       }) {
    std::string got = outside_text(in);
    EXPECT_EQ(got, out) << name;
    EXPECT_TRUE(valid_utf8(got)) << name;
  }
}

// 6144 'C' bytes are kept whole, and the OSC up to BEL becomes a single replacement.
TEST(InertText, ReplacesAsOutsideTextButNeverCuts) {
  const std::string long_cell = std::string(OUTSIDE_TEXT_MAX * 3, 'C') + "\x1b]52;c;ZXZpbA==\x07" + "end";
  EXPECT_EQ(inert_text(long_cell), std::string(OUTSIDE_TEXT_MAX * 3, 'C') + R + "end");
  EXPECT_EQ(inert_text("R1\tR2\x1b[2J"), "R1 R2" + R);
}
