#pragma once
// Integers written by people: command-line options and environment variables.
#include <cstdint>
#include <optional>
#include <string_view>

/// A decimal integer no greater than `max`: an optional single leading "+", then ASCII digits only.
/// Leading zeros are allowed and still decimal ("010" is ten); no blanks, signs elsewhere, hex or octal.
std::optional<uint64_t> read_decimal(std::string_view text, uint64_t max);
