#include "base/json_members.h"

using nlohmann::json;

const json* find_member(const json& value, const char* name) {
  if (!value.is_object()) return nullptr;
  auto it = value.find(name);
  return it == value.end() ? nullptr : &*it;
}

std::optional<uint64_t> non_negative_integer(const json& value, bool whole_fractions) {
  if (value.is_number_unsigned()) return value.get<uint64_t>();
  if (value.is_number_integer() && value.get<int64_t>() >= 0) return static_cast<uint64_t>(value.get<int64_t>());
  if (whole_fractions && value.is_number_float()) {
    double v = value.get<double>();
    // 18446744073709551616.0 is 2^64, the first value past uint64_t.
    if (v >= 0 && v < 18446744073709551616.0 && v == static_cast<double>(static_cast<uint64_t>(v)))
      return static_cast<uint64_t>(v);
  }
  return std::nullopt;
}

std::string string_member(const json& value, const char* name) {
  const json* member = find_member(value, name);
  return member && member->is_string() ? member->get<std::string>() : std::string();
}

bool flag_member(const json& value, const char* name) {
  const json* member = find_member(value, name);
  return member && member->is_boolean() && member->get<bool>();
}

std::optional<uint64_t> whole_number_member(const json& value, const char* name, bool whole_fractions) {
  const json* member = find_member(value, name);
  return member ? non_negative_integer(*member, whole_fractions) : std::nullopt;
}
