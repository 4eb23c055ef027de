#pragma once
#include <string>
#include <string_view>

/// Standard Base64 with "=" padding and no line breaks.
std::string base64_encode(std::string_view bytes);
