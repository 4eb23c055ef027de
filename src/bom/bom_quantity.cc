#include "bom/bom_quantity.h"

#include <algorithm>
#include <array>
#include <optional>
#include <string>

#include "base/utf8.h"
#include "bom/bom_columns.h"
#include "bom/bom_text.h"

namespace {

constexpr std::array<std::string_view, 9> UNIT_WORDS = {"pc",   "pcs",   "pce",   "ea",    "each",
                                                        "unit", "units", "piece", "pieces"};
// Blanks that group thousands: space, no-break space, narrow no-break space, thin space.
constexpr std::array<std::string_view, 4> GROUP_BLANKS = {" ", "\xC2\xA0", "\xE2\x80\xAF", "\xE2\x80\x89"};

bool digit(char c) { return c >= '0' && c <= '9'; }

struct Number {
  std::string whole;  // digits only
  bool fraction = false;     // a fraction was written
  bool fraction_zero = true;  // and it is all zeros
};

// The number with `mark` as its decimal mark and the other of "," "." or a blank grouping thousands
// (one kind of group mark in a number, every group of three digits); nullopt when it does not read so.
std::optional<Number> read_number(std::string_view text, char mark) {
  Number number;
  std::string_view group;  // the group mark, once seen
  std::size_t digits_in_group = 0;
  bool grouped = false;
  std::size_t at = 0;
  while (at < text.size() && text[at] != mark) {
    if (digit(text[at])) {
      number.whole += text[at++];
      ++digits_in_group;
      continue;
    }
    std::string_view mark_here;
    if (text[at] == (mark == '.' ? ',' : '.')) mark_here = text.substr(at, 1);
    for (std::string_view blank : GROUP_BLANKS) {
      if (text.substr(at).starts_with(blank)) mark_here = blank;
    }
    if (mark_here.empty() || (!group.empty() && mark_here != group)) return std::nullopt;
    // The first group has one to three digits, every later one three.
    if (digits_in_group == 0 || digits_in_group > 3 || (grouped && digits_in_group != 3)) return std::nullopt;
    group = mark_here;
    grouped = true;
    digits_in_group = 0;
    at += mark_here.size();
  }
  if (number.whole.empty() || (grouped && digits_in_group != 3)) return std::nullopt;
  if (at < text.size()) {
    std::string_view fraction = text.substr(at + 1);
    if (fraction.empty() || !std::ranges::all_of(fraction, digit)) return std::nullopt;
    number.fraction = true;
    number.fraction_zero = std::ranges::all_of(fraction, [](char c) { return c == '0'; });
  }
  return number;
}

// The cell without a unit word at its end; nullopt when it ends in a word that is no unit.
std::optional<std::string_view> without_unit(std::string_view cell) {
  std::size_t end = cell.size();
  if (end > 0 && cell[end - 1] == '.') --end;  // "2 pcs."
  std::size_t start = end;
  while (start > 0 && ((cell[start - 1] >= 'a' && cell[start - 1] <= 'z') || (cell[start - 1] >= 'A' && cell[start - 1] <= 'Z'))) {
    --start;
  }
  if (start == end) return cell;
  if (std::ranges::find(UNIT_WORDS, ascii_lower(cell.substr(start, end - start))) == UNIT_WORDS.end()) return std::nullopt;
  return trim_white_space(cell.substr(0, start));
}

}  // namespace

Result<QuantityCell> read_quantity(std::string_view cell, char decimal_mark, uint64_t max) {
  if (part_placeholder(cell) == Placeholder::do_not_populate) return QuantityCell{.do_not_populate = true};
  auto not_whole = [&] { return std::unexpected("quantity \"" + shown_cell(cell) + "\" is not a whole number"); };
  std::optional<std::string_view> text = without_unit(cell);
  if (!text) return not_whole();
  if (text->starts_with('+')) text->remove_prefix(1);
  std::optional<Number> number = read_number(*text, decimal_mark);
  if (!number) number = read_number(*text, decimal_mark == '.' ? ',' : '.');
  if (!number || !number->fraction_zero) return not_whole();
  uint64_t count = 0;
  for (char c : number->whole) {
    count = count * 10 + static_cast<uint64_t>(c - '0');
    if (count > max) return std::unexpected("quantity \"" + shown_cell(cell) + "\" is more than " + std::to_string(max));
  }
  return QuantityCell{.count = count};
}
