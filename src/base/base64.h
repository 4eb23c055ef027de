#pragma once
// Base64 (RFC 4648): the tab icon's data URI, the spelling of the secret that redaction looks for, and the
// bytes of a file the page sends inside JSON, which carries only text.
#include <optional>
#include <string>
#include <string_view>

/// Standard Base64 with "=" padding and no line breaks.
std::string base64_encode(std::string_view bytes);

/// The bytes of standard Base64 with "=" padding and no line breaks, as base64_encode writes it and as a
/// browser's FileReader gives it; nothing for any other text, bad padding and stray characters included.
std::optional<std::string> base64_decode(std::string_view text);
