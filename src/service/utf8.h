#pragma once
// UTF-8 checks for text that arrives from outside (bodies, decoded query values).
#include <string>
#include <string_view>

/// True when the bytes are well-formed UTF-8 (no overlong forms, surrogates or values past U+10FFFF).
bool is_valid_utf8(std::string_view bytes);

/// The bytes read as UTF-8, each ill-formed sequence replaced by U+FFFD
/// (one replacement per maximal ill-formed subpart, as browsers decode).
std::string utf8_lossy(std::string_view bytes);
