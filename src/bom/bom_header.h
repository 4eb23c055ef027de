#pragma once
// The header row of a BOM and its delimiter, found together: each of ",", ";" and tab reads the first
// rows of the text, and the row naming the most known columns wins.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"
#include "bom/bom_columns.h"
#include "bom/csv_rows.h"

/// The rows looked at for the header.
inline constexpr std::size_t HEADER_ROWS = 50;

struct FoundHeader {
  std::unique_ptr<CsvRowReader> reader;  // the chosen delimiter's reader, to read on with
  CsvRow row;
  BomHeader header;
  std::vector<CsvRow> after;  // rows after the header, read while it was looked for
  std::size_t at = 0;         // where the reader stopped in the text
  uint64_t line = 0;          // the last line it read
  bool ended = false;         // it read the whole text
};

/// Among the first rows, the one naming the most known columns wins (ties: the earliest, then the
/// delimiter splitting it into more names); it names a part column and a quantity or references column.
/// Errors name the file: "bom.csv: no part number column (DigiKey or manufacturer part number); found:
/// Ref, Qty, Value".
Result<FoundHeader> find_header(std::string_view text, const ColumnOverrides& overrides, const std::string& name);
