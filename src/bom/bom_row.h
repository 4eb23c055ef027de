#pragma once
// One row after the header: the line it becomes, or why it is none.
#include <cstdint>
#include <string>

#include "bom/bom_columns.h"
#include "bom/bom_sheet.h"
#include "bom/csv_rows.h"

/// The most parts one line may ask for.
inline constexpr uint64_t MAX_QUANTITY = 10'000'000;

struct ReadRow {
  enum class Kind : uint8_t { line, skipped, unreadable };
  Kind kind = Kind::line;
  BomLine line;        // a line: its cells made inert, its reading warnings
  std::string reason;  // skipped ("do not populate") or unreadable (`quantity "2x" is not a whole number`)
};

/// Reads a row under `header`; `decimal_mark` is the file's (see read_quantity).
ReadRow read_row(const CsvRow& row, const BomHeader& header, char decimal_mark);
