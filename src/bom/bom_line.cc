#include <algorithm>

#include "base/utf8.h"
#include "bom/bom_sheet.h"

std::string lookup_part(const BomLine& line) {
  const std::string_view digikey = trim_white_space(line.digikey_pn);
  return std::string(digikey.empty() ? trim_white_space(line.mpn) : digikey);
}

std::size_t unreadable_rows(const std::vector<SkippedRow>& skipped) {
  return static_cast<std::size_t>(std::ranges::count_if(skipped, [](const SkippedRow& row) { return row.unreadable; }));
}
