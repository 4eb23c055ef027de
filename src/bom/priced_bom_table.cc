/*
 * Lays out a priced BOM as a plain-text table for a terminal, with the one-line summary the CSV
 * total row also uses. Rows are gathered as strings first: a title row, one row per line, one per
 * suggestion and one per suggestions note. Then each cell is passed through outside_text, cut to
 * its column limit and measured in code points to fix the column widths. Last, each row is padded
 * (on the left for numeric columns), joined with two spaces and trimmed, and the summary is
 * appended.
 */
#include <algorithm>
#include <array>

#include "base/outside_text.h"
#include "base/utf8.h"
#include "bom/priced_bom_text.h"
#include "bom/pricing.h"
#include "bom/priced_bom.h"

namespace {

std::string counted(uint64_t n, const char* one, const char* many) {
  return std::to_string(n) + " " + (n == 1 ? one : many);
}

// Terminal columns as code points: good enough for the Latin texts of part numbers and makers.
size_t width(std::string_view text) {
  size_t n = 0;
  // Counts code points by stepping through utf8_char_at sizes, so a two-byte "é" counts as one
  // column.
  for (size_t at = 0; at < text.size(); at += utf8_char_at(text, at).size) ++n;
  return n;
}

// At most `limit` code points, the last one "…" when the text was cut.
std::string cut(const std::string& text, size_t limit) {
  if (width(text) <= limit) return text;
  size_t at = 0;
  // Keeps limit − 1 code points and adds "…", so a 10-point text with limit 8 becomes 7 points
  // plus "…".
  for (size_t n = 0; n + 1 < limit; ++n) at += utf8_char_at(text, at).size;
  return text.substr(0, at) + "…";
}

struct Column {
  const char* title;
  size_t limit;
  bool right;  // numbers and amounts
};

// Limits are in code points; numeric columns are right-aligned.
const Column COLUMNS[] = {{"LINE", 8, true},       {"REFERENCES", 24, false}, {"NEED", 12, true},
                          {"PART", 24, false},     {"DIGIKEY PN", 28, false}, {"PACKAGING", 20, false},
                          {"ORDER", 12, true},     {"UNIT", 12, true},        {"EXTENDED", 16, true},
                          {"STOCK", 12, true},     {"WARNINGS", 80, false}};
constexpr size_t COLUMN_COUNT = std::size(COLUMNS);

std::string status_words(LineStatus status) {
  std::string words(line_status_name(status));
  // For example, "not_found" becomes "not found".
  std::ranges::replace(words, '_', ' ');
  return words;
}

}  // namespace

std::string totals_summary(const PricedBom& bom) {
  const BomTotals& t = bom.totals;
  // Gives, for example, "Total <total> for 2 boards with 10% spares (<per board> per board); 3 of
  // 4 lines priced; 1 not found".
  std::string out = "Total " + format_micros(t.total, bom.currency) + " for " + counted(bom.order.boards, "board", "boards");
  if (bom.order.spares_percent) out += " with " + std::to_string(bom.order.spares_percent) + "% spares";
  out += " (" + format_micros(t.per_board, bom.currency) + " per board); " + std::to_string(t.priced) + " of " +
         counted(t.lines, "line", "lines") + " priced";
  // A clause is added only for a nonzero count; the lead-time call passes a bool as its count.
  auto note = [&out](uint64_t n, const std::string& text) {
    if (n) out += "; " + text;
  };
  note(t.not_found, std::to_string(t.not_found) + " not found");
  note(t.no_part_number, std::to_string(t.no_part_number) + " without part number");
  note(t.not_priced, std::to_string(t.not_priced) + " not priced");
  note(t.short_of_stock, std::to_string(t.short_of_stock) + " short of stock");
  note(t.lifecycle, counted(t.lifecycle, "lifecycle warning", "lifecycle warnings"));
  note(t.marketplace, counted(t.marketplace, "marketplace seller", "marketplace sellers"));
  note(t.stale, counted(t.stale, "stale price", "stale prices"));
  note(!t.longest_lead_time.empty(), "longest lead time " + t.longest_lead_time);
  note(bom.skipped.size(), counted(bom.skipped.size(), "row skipped", "rows skipped"));
  // The suggestion clause needs both total_with_suggestions and a nonzero lines_resolved.
  if (t.total_with_suggestions)
    note(t.lines_resolved, counted(t.lines_resolved, "line", "lines") + " with suggestions: " +
                               format_micros(*t.total_with_suggestions, bom.currency) + " with the first of each");
  return out;
}

std::string priced_bom_table(const PricedBom& bom) {
  std::vector<std::array<std::string, COLUMN_COUNT>> rows;
  rows.emplace_back();
  for (size_t c = 0; c < COLUMN_COUNT; ++c) rows.back()[c] = COLUMNS[c].title;
  for (const PricedLine& line : bom.lines) {
    const bool priced = line.status == LineStatus::priced;
    std::string warnings;
    for (const std::string& w : line.warnings) warnings += (warnings.empty() ? "" : "; ") + w;
    rows.push_back({std::to_string(line.source.line), line.source.references, std::to_string(line.need), line.part,
                    priced ? line.digikey_pn : "", priced ? line.packaging : "",
                    priced ? std::to_string(line.order_quantity) : "", priced ? format_unit_micros(line.unit, bom.currency) : "",
                    priced ? format_micros(line.extended, bom.currency) : status_words(line.status),
                    priced && line.stock ? std::to_string(*line.stock) : "", warnings});
    // Each suggestion on its own row under its line.
    for (const Suggestion& s : line.suggestions.value_or(std::vector<Suggestion>{})) {
      std::string about = "suggestion: " + s.mpn + (s.manufacturer.empty() ? "" : " (" + s.manufacturer + ")");
      if (s.difference)
        about += ", " + (*s.difference < 0 ? "-" + format_micros(-*s.difference, bom.currency)
                                           : "+" + format_micros(*s.difference, bom.currency));
      rows.push_back({"", "", "", "  " + s.kind, s.digikey_pn, s.packaging, std::to_string(s.order_quantity),
                      format_unit_micros(s.unit, bom.currency), format_micros(s.extended, bom.currency), s.stock ? std::to_string(*s.stock) : "",
                      about});
    }
    // The note goes under WARNINGS, with every other column empty.
    if (!line.suggestions_note.empty()) rows.push_back({"", "", "", "", "", "", "", "", "", "", "suggestions " + line.suggestions_note});
  }
  std::array<size_t, COLUMN_COUNT> widths{};
  for (auto& row : rows)
    for (size_t c = 0; c < COLUMN_COUNT; ++c) {
      // Texts from a BOM or DigiKey could otherwise drive the terminal.
      row[c] = cut(outside_text(row[c]), COLUMNS[c].limit);
      widths[c] = std::max(widths[c], width(row[c]));
    }
  std::string out;
  for (const auto& row : rows) {
    std::string text;
    for (size_t c = 0; c < COLUMN_COUNT; ++c) {
      // widths[c] was taken as the maximum over these same cut cells, so the subtraction cannot go
      // below zero.
      const std::string pad(widths[c] - width(row[c]), ' ');
      text += (c ? "  " : "") + (COLUMNS[c].right ? pad + row[c] : row[c] + pad);
    }
    // Drops the padding after the last non-empty cell.
    text.erase(text.find_last_not_of(' ') + 1);
    out += text + '\n';
  }
  // The summary holds the longest lead time, which is outside text, so it is filtered too.
  return out + outside_text(totals_summary(bom)) + '\n';
}
