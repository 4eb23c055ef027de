/*
 * Helpers on single BOM lines: the part number used for a look-up, a count of unreadable skipped
 * rows, and merging one line into another.
 */
#include <algorithm>

#include "base/utf8.h"
#include "bom/bom_sheet.h"

std::string lookup_part(const BomLine& line) {
  // A DigiKey number wins over the MPN. Both are trimmed, and an empty result means neither was
  // given.
  const std::string_view digikey = trim_white_space(line.digikey_pn);
  return std::string(digikey.empty() ? trim_white_space(line.mpn) : digikey);
}

std::size_t unreadable_rows(const std::vector<SkippedRow>& skipped) {
  return static_cast<std::size_t>(std::ranges::count_if(skipped, [](const SkippedRow& row) { return row.unreadable; }));
}

void join_line(BomLine& first, const BomLine& more) {
  first.quantity += more.quantity;
  if (!more.references.empty()) first.references += (first.references.empty() ? "" : ", ") + more.references;
  // A line never merged has no source_lines, so its own line number stands for it. A merged line
  // brings its whole list.
  if (more.source_lines.empty())
    first.source_lines.push_back(more.line);
  else
    first.source_lines.insert(first.source_lines.end(), more.source_lines.begin(), more.source_lines.end());
  // Alternates and warnings merge without duplicates in first-seen order. References are joined
  // with ", " and repeats are kept.
  for (const std::string& alternate : more.alternates)
    if (std::ranges::find(first.alternates, alternate) == first.alternates.end()) first.alternates.push_back(alternate);
  for (const std::string& warning : more.warnings)
    if (std::ranges::find(first.warnings, warning) == first.warnings.end()) first.warnings.push_back(warning);
}
