#pragma once
// Base64 (RFC 4648): the tab icon's data URI, and the spelling of the secret that redaction looks for.
#include <string>
#include <string_view>

/// Standard Base64 with "=" padding and no line breaks.
std::string base64_encode(std::string_view bytes);
