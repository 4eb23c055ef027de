#pragma once
// The one reader of environment variables. A value that is not valid UTF-8 is not text:
// it counts as unset wherever the variable is free text.
#include <optional>
#include <string>

/// The variable's value; nothing when it is unset or its value is not valid UTF-8.
std::optional<std::string> env_text(const char* name);

/// True when the variable is set at all, valid text or not: for settings that must refuse a broken value
/// instead of falling back to their default.
bool env_is_set(const char* name);
