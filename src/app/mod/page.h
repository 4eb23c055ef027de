#pragma once
// The search page as served: the compiled-in document with its web fonts filled in.
#include <optional>
#include <string>

/// The page with @font-face rules loading from {origin}, or with none.
std::string render_page(const std::optional<std::string>& origin);
