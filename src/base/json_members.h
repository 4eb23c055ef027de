#pragma once
// Reading members of JSON from outside: a wrong type reads as absent, never as an exception.
#include <cstdint>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

/// The member `name` of an object; null when `value` is not an object or has no such member.
const nlohmann::json* find_member(const nlohmann::json& value, const char* name);

/// A JSON integer that is not negative; nothing for negatives, fractions and every other type.
/// With `whole_fractions`, a number such as 7.0 that holds a whole value below 2^64 counts too.
std::optional<uint64_t> non_negative_integer(const nlohmann::json& value, bool whole_fractions = false);

/// The member `name` as non_negative_integer reads it; nothing when it is missing or anything else.
std::optional<uint64_t> whole_number_member(const nlohmann::json& value, const char* name, bool whole_fractions = false);

/// The member as text; "" when it is missing or not a string.
std::string string_member(const nlohmann::json& value, const char* name);

/// True only when the member is the JSON literal true.
bool flag_member(const nlohmann::json& value, const char* name);
