#pragma once
// Quoting of texts written into generated shell scripts, one form per shell
// family, so that no character of a name or help text reaches the shell's parser.
#include <string>
#include <string_view>

/// 'text' for bash and zsh: a quote becomes '\''.
std::string posix_quote(std::string_view text);

/// 'text' for fish: backslash and quote are escaped with a backslash.
std::string fish_quote(std::string_view text);

/// 'text' for PowerShell and elvish: a quote is doubled. PowerShell also takes
/// the typographic single quotes as quotes, so those are doubled too.
std::string doubled_quote(std::string_view text);
