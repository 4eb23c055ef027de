/*
 * Decodes a BOM's bytes to UTF-8 text in a fixed order: a UTF-16 byte-order mark first, then
 * rejecting any other bytes holding NUL, then dropping a UTF-8 mark and keeping valid UTF-8, and
 * otherwise reading each byte as Windows-1252. Both decoders emit code points through append_utf8.
 * shown_cell cuts a cell for quoting in messages without splitting a character.
 */
#include "bom/bom_text.h"

#include <array>

#include "base/outside_text.h"
#include "base/utf8.h"

namespace {

constexpr char32_t REPLACEMENT = 0xFFFD;

// Windows-1252 from 0x80 to 0x9F; above, it is Latin-1. The five bytes it leaves undefined become
// U+FFFD rather than their C1 controls: 0x90 and 0x9D would open a control string that swallows the
// text after it.
constexpr std::array<char32_t, 32> CP1252_80_9F = {
    0x20AC, REPLACEMENT, 0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021,  //
    0x02C6, 0x2030,      0x0160, 0x2039, 0x0152, REPLACEMENT, 0x017D, REPLACEMENT,
    REPLACEMENT, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022, 0x2013, 0x2014,  //
    0x02DC, 0x2122,      0x0161, 0x203A, 0x0153, REPLACEMENT, 0x017E, 0x0178,
};

// Encodes by range into 1 to 4 bytes: U+00B5 gives 0xC2 (0xC0 | 0xB5 >> 6) then 0xB5 (0x80 |
// 0x35).
void append_utf8(std::string& out, char32_t code) {
  if (code < 0x80) {
    out += static_cast<char>(code);
  } else if (code < 0x800) {
    out += static_cast<char>(0xC0 | (code >> 6));
    out += static_cast<char>(0x80 | (code & 0x3F));
  } else if (code < 0x10000) {
    out += static_cast<char>(0xE0 | (code >> 12));
    out += static_cast<char>(0x80 | ((code >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (code & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (code >> 18));
    out += static_cast<char>(0x80 | ((code >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((code >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (code & 0x3F));
  }
}

// UTF-16 after its byte-order mark; a lone surrogate or an odd last byte becomes U+FFFD.
std::string from_utf16(std::string_view bytes, bool big_endian) {
  auto unit = [&](std::size_t at) -> char32_t {
    const auto first = static_cast<unsigned char>(bytes[at]), second = static_cast<unsigned char>(bytes[at + 1]);
    // Little-endian puts the second byte high: the bytes 3D D8 read as 0xD83D.
    return big_endian ? (char32_t{first} << 8) | second : (char32_t{second} << 8) | first;
  };
  std::string out;
  out.reserve(bytes.size());
  std::size_t at = 0;
  for (; at + 1 < bytes.size(); at += 2) {
    const char32_t code = unit(at);
    // A high surrogate pairs only when two more bytes follow and the next unit is a low surrogate.
    if (code >= 0xD800 && code <= 0xDBFF && at + 3 < bytes.size()) {
      const char32_t low = unit(at + 2);
      if (low >= 0xDC00 && low <= 0xDFFF) {
        // D83D followed by DE00 gives 0x10000 + (0x3D << 10) + 0x200 = U+1F600.
        append_utf8(out, 0x10000 + ((code - 0xD800) << 10) + (low - 0xDC00));
        at += 2;
        continue;
      }
    }
    append_utf8(out, code >= 0xD800 && code <= 0xDFFF ? REPLACEMENT : code);
  }
  // The loop stops with one byte left over when the count is odd.
  if (at < bytes.size()) append_utf8(out, REPLACEMENT);
  return out;
}

std::string from_windows_1252(std::string_view bytes) {
  std::string out;
  // Each byte from 0x80 up becomes two or three bytes, hence the extra room.
  out.reserve(bytes.size() + bytes.size() / 2);
  for (char c : bytes) {
    const auto byte = static_cast<unsigned char>(c);
    if (byte < 0x80) {
      out += c;
    } else {
      // From 0xA0 the byte is its own code point: 0xB5 becomes U+00B5.
      append_utf8(out, byte < 0xA0 ? CP1252_80_9F[byte - 0x80] : char32_t{byte});
    }
  }
  return out;
}

}  // namespace

Result<BomText> decode_bom_text(std::string_view bytes, const std::string& name) {
  if (bytes.starts_with("\xFF\xFE")) return BomText{from_utf16(bytes.substr(2), false)};
  if (bytes.starts_with("\xFE\xFF")) return BomText{from_utf16(bytes.substr(2), true)};
  // This comes after the UTF-16 test, since UTF-16 holds NUL in every ASCII character.
  if (bytes.find('\0') != std::string_view::npos) return std::unexpected(name + ": not a text file");
  // The mark is dropped before the UTF-8 test, so a mark followed by bytes that are not UTF-8
  // reads as Windows-1252 without it.
  if (bytes.starts_with("\xEF\xBB\xBF")) bytes.remove_prefix(3);
  if (valid_utf8(bytes)) return BomText{std::string(bytes)};
  return BomText{from_windows_1252(bytes), true};
}

std::string shown_cell(std::string_view cell) {
  constexpr std::size_t MAX = 60;
  if (cell.size() <= MAX) return outside_text(cell);
  std::size_t cut = MAX;
  while (cut > 0 && (static_cast<unsigned char>(cell[cut]) & 0xC0) == 0x80) --cut;
  return outside_text(cell.substr(0, cut)) + "…";
}
