#pragma once
// Environment variables as text: the program's settings and credentials.
#include <optional>
#include <string>

/// The variable's value when it is set and valid UTF-8; nothing otherwise.
std::optional<std::string> env_value(const char* name);

/// The same with unset and not-valid-text both read as "".
std::string env_text(const char* name);
