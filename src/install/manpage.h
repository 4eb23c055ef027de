#pragma once
// The manual page, written in roff from the command tree, so that every subcommand, option,
// default and variable the parser knows is documented without a second description.
#include <string>
#include <string_view>

#include "install/completion_model.h"

/// The text with roff's special characters escaped: backslash, '-' (as \-, so options copy
/// as ASCII), a '.' or '\'' starting a line, and non-ASCII characters as \[uXXXX].
std::string roff_escape(std::string_view text);

/// orvane-digikey(1) in man(7) macros.
std::string manual_page(const CommandTreeView& tree);
