/*
 * Decodes UTF-8 through sequence_at, which checks one sequence against the well-formed table. It
 * reports either the sequence's length and code point, or the length of the maximal ill-formed
 * subpart. valid_utf8, trim_white_space, utf8_char_at and replace_invalid_utf8 step through text
 * with it, while ascii_lower works byte by byte.
 */
#include "base/utf8.h"

#include <cstdint>

namespace {

struct Sequence {
  size_t length;         // bytes of the well-formed sequence; 0 when ill-formed
  size_t consumed;       // when ill-formed: the maximal ill-formed subpart, at least 1 byte
  char32_t code_point;   // when well-formed
};

// The sequence starting at bytes[i], checked against the table of well-formed UTF-8: no
// overlong forms, no surrogates, nothing past U+10FFFF.
Sequence sequence_at(std::string_view bytes, size_t i) {
  auto byte = [&](size_t k) { return static_cast<unsigned char>(bytes[k]); };
  unsigned char b0 = byte(i);
  if (b0 < 0x80) return {1, 1, b0};
  size_t need;
  char32_t value;
  // Only the second byte's range is narrowed. E0 needs A0..BF, which refuses overlong forms. ED
  // needs 80..9F, which refuses surrogates. F0 needs 90..BF, which refuses overlong forms. F4
  // needs 80..8F, which stops at U+10FFFF.
  unsigned char lo = 0x80, hi = 0xBF;  // range of the second byte
  if (b0 >= 0xC2 && b0 <= 0xDF) {
    need = 2, value = b0 & 0x1F;
  } else if (b0 >= 0xE0 && b0 <= 0xEF) {
    need = 3, value = b0 & 0x0F;
    if (b0 == 0xE0) lo = 0xA0;
    if (b0 == 0xED) hi = 0x9F;
  } else if (b0 >= 0xF0 && b0 <= 0xF4) {
    need = 4, value = b0 & 0x07;
    if (b0 == 0xF0) lo = 0x90;
    if (b0 == 0xF4) hi = 0x8F;
  } else {
    return {0, 1, 0};
  }
  for (size_t k = 1; k < need; ++k) {
    // A sequence cut short consumes the k bytes read so far. "\xE2\x82" is one part of two bytes.
    if (i + k >= bytes.size()) return {0, k, 0};
    unsigned char b = byte(i + k);
    bool ok = k == 1 ? (b >= lo && b <= hi) : (b >= 0x80 && b <= 0xBF);
    // For "\xED\xA0\x80", A0 fails at k=1, so one byte is consumed. A0 and 80 then fail alone,
    // which gives three replacements.
    if (!ok) return {0, k, 0};
    value = (value << 6) | (b & 0x3F);
  }
  return {need, need, value};
}

bool is_white_space(char32_t c) {
  return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
         (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F || c == 0x3000;
}

}  // namespace

bool valid_utf8(std::string_view text) {
  for (size_t i = 0; i < text.size();) {
    Sequence s = sequence_at(text, i);
    if (s.length == 0) return false;
    i += s.length;
  }
  return true;
}

std::string_view trim_white_space(std::string_view text) {
  size_t begin = 0;
  while (begin < text.size()) {
    Sequence s = sequence_at(text, begin);
    if (s.length == 0 || !is_white_space(s.code_point)) break;
    begin += s.length;
  }
  size_t end = text.size();
  // Each step back covers at most three continuation bytes. If the sequence found there is
  // ill-formed or does not end exactly at end, trimming stops, so a broken byte stays as text.
  while (end > begin) {
    // Step back to the start of the last sequence (at most four bytes).
    size_t start = end - 1;
    while (start > begin && end - start < 4 && (static_cast<unsigned char>(text[start]) & 0xC0) == 0x80) --start;
    Sequence s = sequence_at(text, start);
    if (s.length != end - start || !is_white_space(s.code_point)) break;
    end = start;
  }
  return text.substr(begin, end - begin);
}

std::string ascii_lower(std::string_view text) {
  std::string out(text);
  for (char& c : out)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return out;
}

Utf8Char utf8_char_at(std::string_view text, size_t at) {
  Sequence s = sequence_at(text, at);
  // An ill-formed subpart still reports its consumed length, at least 1, so callers always
  // advance.
  if (s.length == 0) return {0xFFFD, s.consumed};
  return {s.code_point, s.length};
}

std::string replace_invalid_utf8(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (size_t i = 0; i < text.size();) {
    Sequence s = sequence_at(text, i);
    if (s.length == 0) {
      out += "\xEF\xBF\xBD";
      i += s.consumed;
    } else {
      out.append(text.substr(i, s.length));
      i += s.length;
    }
  }
  return out;
}
