#pragma once
#include <optional>
#include <string>
#include <string_view>

/// `text` as a plain web origin, http(s)://host[:port], without any trailing "/"; nothing for
/// anything else (a path, a query, quotes, markup), so the result can go into a page as it is.
std::optional<std::string> plain_web_origin(std::string_view text);
