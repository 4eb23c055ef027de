#pragma once
// UTF-8 checks for text that arrives from outside (bodies, answers, decoded query values).
#include <cstddef>
#include <string>
#include <string_view>

/// True when the text is well-formed UTF-8 (no overlong forms, surrogates or values past U+10FFFF).
bool valid_utf8(std::string_view text);

/// The text with A-Z lower-cased; every other byte, UTF-8 sequences included, unchanged.
std::string ascii_lower(std::string_view text);

/// The text without Unicode white space (the White_Space property) at either end.
std::string_view trim_white_space(std::string_view text);

/// One character of text that may hold ill-formed UTF-8: its code point (U+FFFD for an
/// ill-formed subpart, consumed as replace_invalid_utf8 does) and its length in bytes.
struct Utf8Char {
  char32_t code;
  std::size_t size;
};
/// The character starting at byte `at` (< text.size()).
Utf8Char utf8_char_at(std::string_view text, std::size_t at);

/// The text with each ill-formed sequence replaced by U+FFFD (one per maximal
/// ill-formed subpart, as browsers decode), so it can go into JSON.
std::string replace_invalid_utf8(std::string_view text);
