/*
 * Validates UTF-8 and replaces ill-formed input. scan measures one sequence at a position.
 * valid_utf8 walks the bytes with it and stops at the first invalid sequence, while lossy_utf8
 * emits one U+FFFD per invalid scan.
 */
#include "app/tab/utf8.h"

#include <cstdint>

namespace {

struct Scan {
  size_t length;  // bytes taken
  bool valid;
};

// One sequence at `at`: its length when well-formed, else the length of its
// longest valid prefix (at least one byte).
Scan scan(std::string_view s, size_t at) {
  auto byte = [&](size_t i) { return static_cast<uint8_t>(s[i]); };
  uint8_t b0 = byte(at);
  if (b0 < 0x80) return {1, true};
  size_t need = 0;
  // These bounds apply to the second byte only. E0, ED, F0 and F4 narrow them to exclude
  // overlongs, surrogates and values past U+10FFFF, and later bytes reset to 80..BF.
  uint8_t lo = 0x80, hi = 0xBF;
  if (b0 >= 0xC2 && b0 <= 0xDF) {
    need = 1;
  } else if (b0 >= 0xE0 && b0 <= 0xEF) {
    need = 2;
    if (b0 == 0xE0) lo = 0xA0;
    if (b0 == 0xED) hi = 0x9F;
  } else if (b0 >= 0xF0 && b0 <= 0xF4) {
    need = 3;
    if (b0 == 0xF0) lo = 0x90;
    if (b0 == 0xF4) hi = 0x8F;
  } else {
    return {1, false};
  }
  size_t i = 1;
  for (; i <= need; ++i) {
    // For example, "x\xE2\x86" scanned at 1: E2 needs two more bytes, 86 passes, then the input
    // ends, so {2, false} yields one replacement.
    if (at + i >= s.size()) return {i, false};
    uint8_t b = byte(at + i);
    if (b < lo || b > hi) return {i, false};
    lo = 0x80;
    hi = 0xBF;
  }
  return {i, true};
}

}  // namespace

bool valid_utf8(std::string_view bytes) {
  for (size_t at = 0; at < bytes.size();) {
    Scan s = scan(bytes, at);
    if (!s.valid) return false;
    at += s.length;
  }
  return true;
}

std::string lossy_utf8(std::string_view bytes) {
  std::string out;
  out.reserve(bytes.size());
  for (size_t at = 0; at < bytes.size();) {
    Scan s = scan(bytes, at);
    if (s.valid)
      out.append(bytes.substr(at, s.length));
    else
      out.append("\xEF\xBF\xBD");
    at += s.length;
  }
  return out;
}
