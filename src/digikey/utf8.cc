/*
 * Decodes, checks, trims and repairs UTF-8 with two decoders. decode reads one sequence by its bit
 * pattern and rejects overlong forms, surrogates and values past U+10FFFF. sequence_at uses
 * narrowed second-byte ranges, so on failure it can also report how many bytes form the maximal
 * ill-formed subpart. valid_utf8 and trim_white_space use decode, while utf8_char_at and
 * replace_invalid_utf8 use sequence_at to decide how far to skip, so each broken run becomes
 * exactly one replacement.
 */
#include "digikey/utf8.h"

#include <cstdint>

namespace {

// Decodes one well-formed sequence at `text[i]`; returns its length, 0 when malformed.
size_t decode(std::string_view text, size_t i, char32_t& out) {
  // Bytes are read unsigned so the range checks work where char is signed; i must be below
  // text.size().
  auto byte = [&](size_t k) { return static_cast<unsigned char>(text[k]); };
  unsigned char b0 = byte(i);
  size_t len;
  char32_t min;
  if (b0 < 0x80) {
    out = b0;
    return 1;
  } else if ((b0 & 0xE0) == 0xC0) {
    len = 2, min = 0x80, out = b0 & 0x1F;
  } else if ((b0 & 0xF0) == 0xE0) {
    len = 3, min = 0x800, out = b0 & 0x0F;
  } else if ((b0 & 0xF8) == 0xF0) {
    len = 4, min = 0x10000, out = b0 & 0x07;
  } else {
    return 0;
  }
  if (i + len > text.size()) return 0;
  for (size_t k = 1; k < len; ++k) {
    if ((byte(i + k) & 0xC0) != 0x80) return 0;
    out = (out << 6) | (byte(i + k) & 0x3F);
  }
  // For example, C0 80 decodes to 0, which is below min 0x80, so the overlong form is rejected.
  if (out < min || out > 0x10FFFF || (out >= 0xD800 && out <= 0xDFFF)) return 0;
  return len;
}

// Length of the well-formed sequence starting at bytes[i], or 0 when ill-formed;
// `consumed` is then the length of the maximal ill-formed subpart (at least 1).
size_t sequence_at(std::string_view bytes, size_t i, size_t& consumed) {
  auto byte = [&](size_t k) { return static_cast<unsigned char>(bytes[k]); };
  unsigned char b0 = byte(i);
  consumed = 1;
  if (b0 < 0x80) return 1;
  size_t need;
  // The narrowed ranges below reject overlong forms (E0, F0), surrogates (ED) and values past
  // U+10FFFF (F4) at the second byte.
  unsigned char lo = 0x80, hi = 0xBF;  // range of the second byte
  if (b0 >= 0xC2 && b0 <= 0xDF) {
    need = 2;
  } else if (b0 >= 0xE0 && b0 <= 0xEF) {
    need = 3;
    if (b0 == 0xE0) lo = 0xA0;
    if (b0 == 0xED) hi = 0x9F;
  } else if (b0 >= 0xF0 && b0 <= 0xF4) {
    need = 4;
    if (b0 == 0xF0) lo = 0x90;
    if (b0 == 0xF4) hi = 0x8F;
  } else {
    return 0;
  }
  for (size_t k = 1; k < need; ++k) {
    // Running out of text mid-sequence keeps the bytes seen so far as one subpart: E2 82 at the
    // end gives consumed 2 and a single replacement.
    if (i + k >= bytes.size()) return 0;
    unsigned char b = byte(i + k);
    bool ok = k == 1 ? (b >= lo && b <= hi) : (b >= 0x80 && b <= 0xBF);
    // A bad byte ends the subpart before it: E0 80 fails at the second byte with consumed 1, so 80
    // is then read on its own as another bad sequence.
    if (!ok) return 0;
    consumed = k + 1;
  }
  return need;
}

bool is_white_space(char32_t c) {
  return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
         (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F || c == 0x3000;
}

}  // namespace

bool valid_utf8(std::string_view text) {
  char32_t c;
  for (size_t i = 0; i < text.size();) {
    size_t len = decode(text, i, c);
    if (len == 0) return false;
    i += len;
  }
  return true;
}

std::string_view trim_white_space(std::string_view text) {
  char32_t c;
  size_t begin = 0;
  while (begin < text.size()) {
    size_t len = decode(text, begin, c);
    if (len == 0 || !is_white_space(c)) break;
    begin += len;
  }
  size_t end = text.size();
  while (end > begin) {
    // Step back to the start of the last sequence (at most four bytes).
    size_t start = end - 1;
    while (start > begin && end - start < 4 && (static_cast<unsigned char>(text[start]) & 0xC0) == 0x80) --start;
    size_t len = decode(text, start, c);
    if (len != end - start || !is_white_space(c)) break;
    end = start;
  }
  return text.substr(begin, end - begin);
}

Utf8Char utf8_char_at(std::string_view text, size_t at) {
  size_t consumed;
  size_t n = sequence_at(text, at, consumed);
  // A malformed run yields U+FFFD with the length to skip, so callers move past the whole maximal
  // subpart.
  if (n == 0) return {0xFFFD, consumed};
  char32_t code;
  // sequence_at has already accepted these bytes, so decode agrees and fills code.
  decode(text, at, code);
  return {code, n};
}

std::string replace_invalid_utf8(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (size_t i = 0; i < text.size();) {
    size_t consumed;
    size_t n = sequence_at(text, i, consumed);
    if (n == 0) {
      // One replacement per maximal ill-formed subpart, not one per byte.
      out += "\xEF\xBF\xBD";
      i += consumed;
    } else {
      out.append(text.substr(i, n));
      i += n;
    }
  }
  return out;
}
