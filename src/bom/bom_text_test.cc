/*
 * Checks decode_bom_text against each encoding tools save in, and their broken forms, and checks
 * that shown_cell cuts and neutralises cells. Each case gives bytes and one expected string that
 * carries the text, the Windows-1252 flag as a "[1252] " prefix, or the error, so one comparison
 * covers all three.
 */
#include "bom/bom_text.h"

#include <gtest/gtest.h>

#include <string>

namespace {

// Keeps NUL bytes inside the literal, dropping only the terminating one; a std::string built from
// a char pointer would stop at the first NUL.
template <std::size_t N>
std::string bytes_of(const char (&text)[N]) {
  return std::string(text, N - 1);
}

TEST(DecodeBomText, EveryEncodingToolsSaveAsUtf8) {
  struct Case {
    std::string name;
    std::string bytes;
    std::string expected;  // the text, "[1252] " before it when read as Windows-1252, or the error
  };
  // The UTF-16 cases show each surrogate and odd-byte path, and the last case shows UTF-32 is not
  // recognised: its mark reads as UTF-16 followed by a NUL unit.
  for (const auto& [name, bytes, expected] : {
           Case{"UTF-8", "a,\xC2\xB5" "F\n", "a,µF\n"},
           {"UTF-8 byte-order mark dropped", "\xEF\xBB\xBF" "a\n", "a\n"},
           {"UTF-16 LE", bytes_of("\xFF\xFE" "a\0,\0\xB5\0\n\0"), "a,µ\n"},
           {"UTF-16 BE", bytes_of("\xFE\xFF\0a\0,\0\xB5\0\n"), "a,µ\n"},
           {"UTF-16 surrogate pair", bytes_of("\xFF\xFE\x3D\xD8\x00\xDE"), "\xF0\x9F\x98\x80"},
           {"UTF-16 lone low surrogate", bytes_of("\xFF\xFE\x00\xDEx\0"), "\xEF\xBF\xBDx"},
           {"UTF-16 high surrogate at the end", bytes_of("\xFF\xFEx\0\x3D\xD8"), "x\xEF\xBF\xBD"},
           {"UTF-16 high surrogate before no low one", bytes_of("\xFF\xFE\x3D\xD8x\0"), "\xEF\xBF\xBDx"},
           {"UTF-16 odd last byte", bytes_of("\xFF\xFEx\0y"), "x\xEF\xBF\xBD"},
           {"UTF-16 holding NUL", bytes_of("\xFF\xFEx\0\0\0"), bytes_of("x\0")},
           {"Windows-1252 Latin-1 half", "4.7\xB5" "F \xB1" "5% \xE9", "[1252] 4.7µF ±5% é"},
           {"Windows-1252 0x80 to 0x9F", "\x80\x82\x85\x8A\x91\x92\x93\x94\x96\x97\x99\x9F",
            "[1252] €‚…Š‘’“”–—™Ÿ"},
           {"Windows-1252 undefined bytes", "\x81\x8D\x8F\x90\x9D", "[1252] \xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"},
           {"Windows-1252 after a UTF-8 byte-order mark", "\xEF\xBB\xBF\xB5", "[1252] µ"},
           {"NUL bytes", bytes_of("a,b\0\n"), "bom.csv: not a text file"},
           {"UTF-16 without a byte-order mark", bytes_of("a\0,\0b\0"), "bom.csv: not a text file"},
           {"UTF-32 LE reads as UTF-16 with NUL characters", bytes_of("\xFF\xFE\0\0a\0\0\0"), bytes_of("\0a\0")},
       }) {
    auto text = decode_bom_text(bytes, "bom.csv");
    // Folds error, flag and text into one string to compare with `expected`.
    const std::string got = !text ? text.error() : (text->windows_1252 ? "[1252] " : "") + text->text;
    EXPECT_EQ(got, expected) << name;
  }
}

TEST(ShownCell, ShortAndInert) {
  EXPECT_EQ(shown_cell("2x"), "2x");
  // The whole escape sequence becomes one U+FFFD, so the cell cannot clear a terminal.
  EXPECT_EQ(shown_cell("1\x1b[2J"), "1\xEF\xBF\xBD");
  // 61 bytes are cut to 60, then "…" is added.
  EXPECT_EQ(shown_cell(std::string(61, 'x')), std::string(60, 'x') + "…");
  // The cut never splits a character: 59 "x" and a two-byte µ make 61 bytes.
  EXPECT_EQ(shown_cell(std::string(59, 'x') + "µ" + "y"), std::string(59, 'x') + "…");
}

}  // namespace
