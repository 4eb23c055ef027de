#pragma once
// UTF-8 checks for text that arrives from outside (bodies, answers, decoded query values).
#include <string>
#include <string_view>

/// True when the text is well-formed UTF-8 (no overlong forms, surrogates or values past U+10FFFF).
bool valid_utf8(std::string_view text);

/// The text with A-Z lower-cased; every other byte, UTF-8 sequences included, unchanged.
std::string ascii_lower(std::string_view text);

/// The text without Unicode white space (the White_Space property) at either end.
std::string_view trim_white_space(std::string_view text);

/// The text with each ill-formed sequence replaced by U+FFFD (one per maximal
/// ill-formed subpart, as browsers decode), so it can go into JSON.
std::string replace_invalid_utf8(std::string_view text);
