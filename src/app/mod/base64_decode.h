#pragma once
// The bytes of a file the page sends inside JSON, which carries only text.
#include <optional>
#include <string>
#include <string_view>

/// Standard Base64 with "=" padding and no line breaks, as base64_encode writes it and as the page's
/// FileReader gives it; nothing for any other text, bad padding and stray characters included.
std::optional<std::string> base64_decode(std::string_view text);
