#pragma once
// Parsing JSON from outside the process.
#include <string_view>

#include <nlohmann/json.hpp>

#include "base/result.h"

/// Deeper documents are refused: printing, copying and walking a value recurse
/// once per level, and outside input must not be able to exhaust the stack.
inline constexpr int JSON_MAX_DEPTH = 256;
/// The reader's refusal of a deeper text.
inline constexpr std::string_view JSON_TOO_DEEP = "nesting deeper than 256 levels";

/// False when brackets outside strings nest deeper than JSON_MAX_DEPTH.
bool json_depth_within_limit(std::string_view text);

/// Parses one JSON document, which only white space may follow; the error is the
/// reader's reason, or the refusal of a NUL byte or of the depth.
Result<nlohmann::json> parse_json_text(std::string_view text);
