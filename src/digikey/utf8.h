#pragma once
// The bits of UTF-8 the request checks need.
#include <string>
#include <string_view>

/// True when the text is well-formed UTF-8 (no overlong forms, surrogates or values past U+10FFFF).
bool valid_utf8(std::string_view text);

/// The text without Unicode white space (the White_Space property) at either end.
std::string_view trim_white_space(std::string_view text);

/// The text with each malformed byte replaced by U+FFFD, so it can go into JSON.
std::string replace_invalid_utf8(std::string_view text);
