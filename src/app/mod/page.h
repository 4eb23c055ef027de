#pragma once
// The search page as served: the compiled-in document with its web fonts filled in.
#include <optional>
#include <string>
#include <string_view>

/// The origin of ORVANE_FONT_ORIGIN without a trailing "/", when it is a plain
/// http(s)://host[:port]; anything else could break out of the style sheet.
std::optional<std::string> font_origin(std::string_view setting);

/// The page with @font-face rules loading from {origin}, or with none.
std::string render_page(const std::optional<std::string>& origin);
