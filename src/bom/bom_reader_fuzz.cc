// read_bom on any bytes: it answers a sheet or one bounded error, never crashes, and a sheet keeps its
// promises (lines in file order with a quantity, no part twice, fields as valid UTF-8 as the text).
// An input starting with "--column ROLE=HEADER" and a line break reads the rest with that column.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <set>
#include <string_view>

#include "base/utf8.h"
#include "bom/bom_sheet.h"

namespace {

[[noreturn]] void fail(const char* what) {
  std::fprintf(stderr, "%s\n", what);
  std::abort();
}

uint64_t physical_lines(std::string_view text) {
  uint64_t lines = 1;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '\n' || (text[i] == '\r' && (i + 1 == text.size() || text[i + 1] != '\n'))) ++lines;
  }
  return lines;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);
  BomColumns columns;
  if (text.starts_with("--column ")) {
    const std::size_t end = text.find('\n');
    if (end == std::string_view::npos) return 0;
    auto column = parse_column_option(text.substr(9, end - 9));
    if (column) columns.insert(*column);
    text.remove_prefix(end + 1);
  }

  auto sheet = read_bom(text, "bom.csv", columns);
  if (!sheet) {
    if (!sheet.error().starts_with("bom.csv:")) fail("an error that does not name the file");
    if (!valid_utf8(sheet.error())) fail("an error that is not valid UTF-8");
    if (sheet.error().size() > 4096) fail("an error past 4 KiB");
    return 0;
  }
  if (!valid_utf8(text.starts_with("\xEF\xBB\xBF") ? text.substr(3) : text)) fail("a sheet from invalid UTF-8");

  const uint64_t lines = physical_lines(text);
  uint64_t previous = 0;
  std::set<std::string> digikey_numbers;
  for (const BomLine& line : sheet->lines) {
    if (line.line <= previous || line.line > lines) fail("a line number out of order or past the text");
    previous = line.line;
    if (line.quantity == 0) fail("a line without a quantity");
    for (const std::string* field : {&line.references, &line.digikey_pn, &line.mpn, &line.manufacturer,
                                     &line.value, &line.footprint, &line.description}) {
      if (!valid_utf8(*field)) fail("a field that is not valid UTF-8");
    }
    if (!line.digikey_pn.empty() && !digikey_numbers.insert(ascii_lower(line.digikey_pn)).second) {
      fail("a DigiKey part number on two lines");
    }
    if (lookup_part(line).empty() != (line.digikey_pn.empty() && line.mpn.empty())) fail("lookup_part lost the part");
  }
  previous = 0;
  for (const SkippedRow& row : sheet->skipped) {
    if (row.line <= previous || row.line > lines) fail("a skipped row out of order or past the text");
    previous = row.line;
  }

  auto again = read_bom(text, "bom.csv", columns);
  if (!again || *again != *sheet) fail("a second reading differs");
  return 0;
}
