#include "bom/references.h"

#include <algorithm>
#include <optional>

namespace {

struct Designator {
  std::string_view letters;
  uint64_t number;
};

// "R12": letters "R", number 12; nullopt for anything else (numbers past nine digits included).
std::optional<Designator> designator(std::string_view name) {
  std::size_t digits = name.size();
  while (digits > 0 && name[digits - 1] >= '0' && name[digits - 1] <= '9') --digits;
  if (digits == 0 || digits == name.size() || name.size() - digits > 9) return std::nullopt;
  std::string_view letters = name.substr(0, digits);
  if (!std::ranges::all_of(letters, [](char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == '_'; })) {
    return std::nullopt;
  }
  uint64_t number = 0;
  for (char c : name.substr(digits)) number = number * 10 + static_cast<uint64_t>(c - '0');
  return Designator{letters, number};
}

uint64_t parts_named(std::string_view name) {
  const std::size_t dash = name.find('-');
  if (dash == std::string_view::npos) return 1;
  auto first = designator(name.substr(0, dash));
  auto last = designator(name.substr(dash + 1));
  if (!first || !last || first->letters != last->letters || first->number > last->number) return 1;
  return last->number - first->number + 1;
}

}  // namespace

uint64_t count_references(std::string_view cell, uint64_t max) {
  uint64_t count = 0;
  std::size_t at = 0;
  while (at < cell.size()) {
    const std::size_t end = cell.find_first_of(", ;\t\r\n", at);
    std::string_view name = cell.substr(at, end == std::string_view::npos ? std::string_view::npos : end - at);
    if (!name.empty()) {
      count += parts_named(name);
      if (count > max) return max + 1;
    }
    if (end == std::string_view::npos) break;
    at = end + 1;
  }
  return count;
}
