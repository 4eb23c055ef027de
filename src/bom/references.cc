/*
 * Counts the parts a references cell names. Every dash, with the blanks around it, is first folded
 * into a bare "-". The text is then split on commas, semicolons, blanks and line ends. Each name
 * counts one part, or as a range every number between its ends. A name whose dash makes no range
 * counts as one part and is tallied, so the warning can name the first of them.
 */
#include "bom/references.h"

#include <algorithm>
#include <optional>

#include "base/utf8.h"
#include "bom/bom_text.h"

namespace {

constexpr std::string_view EN_DASH = "\xE2\x80\x93", EM_DASH = "\xE2\x80\x94";

struct Designator {
  std::string letters;  // lower-cased
  uint64_t number;
};

// "R12": letters "r", number 12; a bare "12" when `bare` allows it; nullopt for anything else
// (numbers past nine digits included).
std::optional<Designator> designator(std::string_view name, bool bare) {
  // `digits` ends at the start of the trailing digit run: for "R12" it stops at 1, leaving letters
  // "R" and digits "12".
  std::size_t digits = name.size();
  while (digits > 0 && name[digits - 1] >= '0' && name[digits - 1] <= '9') --digits;
  // Nine digits at most keep `number` below 10^9, well inside uint64_t. A name with no trailing
  // digits is never a designator.
  if ((digits == 0 && !bare) || digits == name.size() || name.size() - digits > 9) return std::nullopt;
  std::string_view letters = name.substr(0, digits);
  if (!std::ranges::all_of(letters, [](char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == '_'; })) {
    return std::nullopt;
  }
  uint64_t number = 0;
  for (char c : name.substr(digits)) number = number * 10 + static_cast<uint64_t>(c - '0');
  return Designator{ascii_lower(letters), number};
}

// The parts a name counts; nullopt: a dash that makes no range.
std::optional<uint64_t> parts_named(std::string_view name) {
  const std::size_t dash = name.find('-');
  if (dash == std::string_view::npos) return 1;
  auto first = designator(name.substr(0, dash), false);
  auto last = designator(name.substr(dash + 1), true);
  if (!first || !last) return std::nullopt;
  // A bare last end ("R1-4") has empty letters and takes the first end's; "R1-C4" has other
  // letters and fails.
  if (!last->letters.empty() && last->letters != first->letters) return std::nullopt;
  // Either order counts the same: "R10-R1" gives 10 - 1 + 1 = 10.
  return std::max(first->number, last->number) - std::min(first->number, last->number) + 1;
}

bool blank(char c) { return c == ' ' || c == '\t'; }

// Dashes as "-" with no blanks around them, so "C3 – C10" is the one name "C3-C10".
std::string joined_ranges(std::string_view cell) {
  std::string out;
  out.reserve(cell.size());
  for (std::size_t at = 0; at < cell.size();) {
    if (cell.substr(at).starts_with(EN_DASH) || cell.substr(at).starts_with(EM_DASH)) {
      // Both dashes are three bytes in UTF-8, so one size skips either.
      at += EN_DASH.size();
    } else if (cell[at] == '-') {
      ++at;
    } else {
      out += cell[at++];
      continue;
    }
    while (!out.empty() && blank(out.back())) out.pop_back();
    while (at < cell.size() && blank(cell[at])) ++at;
    out += '-';
  }
  return out;
}

}  // namespace

ReferenceCount count_references(std::string_view cell, uint64_t max) {
  ReferenceCount count;
  const std::string text = joined_ranges(cell);
  std::string_view names = text;
  std::size_t at = 0;
  while (at < names.size()) {
    const std::size_t end = names.find_first_of(", ;\t\r\n", at);
    std::string_view name = names.substr(at, end == std::string_view::npos ? std::string_view::npos : end - at);
    if (!name.empty()) {
      std::optional<uint64_t> parts = parts_named(name);
      if (!parts) {
        // Post-increment: only the first unread name is kept.
        if (count.unread++ == 0) count.first_unread = std::string(name);
        parts = 1;
      }
      count.parts += *parts;
      // Counting stops here, so names after the cap are neither counted nor checked for unread
      // dashes.
      if (count.parts > max) {
        count.parts = max + 1;
        return count;
      }
    }
    if (end == std::string_view::npos) break;
    at = end + 1;
  }
  return count;
}

std::string unread_references_warning(const ReferenceCount& count) {
  if (count.unread == 0) return {};
  const std::string name = "reference \"" + shown_cell(count.first_unread) + "\"";
  if (count.unread == 1) return name + " counted as one part";
  return name + " and " + std::to_string(count.unread - 1) + " more counted as one part each";
}
