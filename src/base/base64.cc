/*
 * Encodes and decodes standard Base64 with "=" padding. Three bytes form a 24-bit value written as
 * four 6-bit alphabet indices, and decoding reverses this four characters at a time.
 */
#include "base/base64.h"

#include <cstdint>

std::string base64_encode(std::string_view bytes) {
  static constexpr char ALPHABET[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out;
  // Output is four characters per started group of three bytes; for example, 6 bytes give 8 and 7
  // give 12.
  out.reserve((bytes.size() + 2) / 3 * 4);
  size_t i = 0;
  for (; i + 3 <= bytes.size(); i += 3) {
    uint32_t v = uint32_t(uint8_t(bytes[i])) << 16 | uint32_t(uint8_t(bytes[i + 1])) << 8 | uint8_t(bytes[i + 2]);
    out += ALPHABET[v >> 18 & 63];
    out += ALPHABET[v >> 12 & 63];
    out += ALPHABET[v >> 6 & 63];
    out += ALPHABET[v & 63];
  }
  size_t rest = bytes.size() - i;
  // One leftover byte gives two characters and "=="; two give three and "=".
  if (rest > 0) {
    uint32_t v = uint32_t(uint8_t(bytes[i])) << 16;
    if (rest == 2) v |= uint32_t(uint8_t(bytes[i + 1])) << 8;
    out += ALPHABET[v >> 18 & 63];
    out += ALPHABET[v >> 12 & 63];
    out += rest == 2 ? ALPHABET[v >> 6 & 63] : '=';
    out += '=';
  }
  return out;
}

namespace {

int sextet(char c) {
  if (c >= 'A' && c <= 'Z') return c - 'A';
  if (c >= 'a' && c <= 'z') return c - 'a' + 26;
  if (c >= '0' && c <= '9') return c - '0' + 52;
  if (c == '+') return 62;
  if (c == '/') return 63;
  return -1;
}

}  // namespace

std::optional<std::string> base64_decode(std::string_view text) {
  if (text.size() % 4 != 0) return std::nullopt;
  std::string out;
  out.reserve(text.size() / 4 * 3);
  for (std::size_t at = 0; at < text.size(); at += 4) {
    const bool last = at + 4 == text.size();
    // Only the last group may carry padding; an "=" anywhere else fails sextet and the whole text
    // is refused.
    const std::size_t padding = last ? (text[at + 3] == '=') + (text[at + 2] == '=') : 0;
    if (padding == 1 && text[at + 2] == '=') return std::nullopt;  // "x=x=" is not a padding
    uint32_t v = 0;
    for (std::size_t i = 0; i < 4 - padding; ++i) {
      const int s = sextet(text[at + i]);
      if (s < 0) return std::nullopt;
      v |= uint32_t(s) << (18 - 6 * i);
    }
    out += char(v >> 16 & 0xFF);
    // Each "=" drops one output byte, so a group yields 3, 2 or 1 bytes.
    if (padding < 2) out += char(v >> 8 & 0xFF);
    if (padding < 1) out += char(v & 0xFF);
  }
  return out;
}
