// The console's filters: strip_ansi for lines that leave for a file or pipe, and
// outside_text, which every text from outside passes before it is printed.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string_view>

#include "base/console.h"
#include "base/outside_text.h"
#include "base/utf8.h"

namespace {

[[noreturn]] void fail(const char* what) {
  std::fprintf(stderr, "%s\n", what);
  std::abort();
}

bool is_control(char32_t c) { return c < 0x20 || (c >= 0x7F && c <= 0x9F); }

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);
  if (strip_ansi(text).size() > text.size()) fail("strip_ansi made the text longer");

  std::string clean = outside_text(text);
  if (!valid_utf8(clean)) fail("outside_text gave ill-formed UTF-8");
  if (clean.size() > OUTSIDE_TEXT_MAX + 3) fail("outside_text passed its bound");
  for (size_t at = 0; at < clean.size();) {
    Utf8Char c = utf8_char_at(clean, at);
    if (is_control(c.code)) fail("outside_text let a control character through");
    at += c.size;
  }
  if (strip_ansi(clean) != clean) fail("strip_ansi still found something to strip");
  if (outside_text(clean) != clean && clean.size() <= OUTSIDE_TEXT_MAX) fail("outside_text is not stable");
  return 0;
}
