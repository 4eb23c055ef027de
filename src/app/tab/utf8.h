#pragma once
#include <string>
#include <string_view>

/// True when the bytes are well-formed UTF-8 (no overlongs, surrogates or values past U+10FFFF).
bool valid_utf8(std::string_view bytes);

/// The bytes with every ill-formed sequence replaced by U+FFFD, one per maximal invalid subpart.
std::string lossy_utf8(std::string_view bytes);
