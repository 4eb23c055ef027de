// read_bom in steps: decode the bytes, find the header, read the rows after it, merge the rows naming
// one part.
#include <algorithm>
#include <optional>
#include <unordered_map>

#include "base/utf8.h"
#include "bom/bom_columns.h"
#include "bom/bom_header.h"
#include "bom/bom_row.h"
#include "bom/bom_sheet.h"
#include "bom/bom_text.h"
#include "bom/csv_rows.h"

namespace {

bool blank(std::string_view text) {
  return std::ranges::all_of(text, [](char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; });
}

// The rows after the header, into a sheet: lines merged by the part they would look up, skipped rows
// in file order.
struct SheetBuilder {
  const FoundHeader& found;
  const std::string& name;
  bool strict;
  char decimal_mark;
  BomSheet sheet;
  std::unordered_map<std::string, std::size_t> parts;  // merge key -> index in sheet.lines
  std::optional<SkippedRow> first_unreadable;
  bool any_read = false;  // a row read, even if it is no line; blank rows aside

  Result<Ok> add(const CsvRow& row) {
    ReadRow read = read_row(row, found.header, decimal_mark);
    switch (read.kind) {
      case ReadRow::Kind::unreadable:
        if (strict) return std::unexpected(name + ":" + std::to_string(row.line) + ": " + read.reason);
        if (!first_unreadable) first_unreadable = SkippedRow{row.line, read.reason};
        sheet.skipped.push_back({row.line, std::move(read.reason), true});
        return Ok{};
      case ReadRow::Kind::skipped:
        any_read = any_read || read.reason != "blank";
        sheet.skipped.push_back({row.line, std::move(read.reason)});
        return Ok{};
      case ReadRow::Kind::line:
        any_read = true;
        merge(std::move(read.line));
        return Ok{};
    }
    return Ok{};
  }

  void merge(BomLine line) {
    if (line.digikey_pn.empty() && line.mpn.empty()) {
      sheet.lines.push_back(std::move(line));
      return;
    }
    std::string key = line.digikey_pn.empty()
                          ? "m:" + ascii_lower(line.mpn) + '\n' + ascii_lower(line.manufacturer)
                          : "d:" + ascii_lower(line.digikey_pn);
    auto [found_at, added] = parts.try_emplace(std::move(key), sheet.lines.size());
    if (added) {
      sheet.lines.push_back(std::move(line));
      return;
    }
    join_line(sheet.lines[found_at->second], line);
  }

  Result<Ok> add_all(std::vector<CsvRow>& rows) {
    for (const CsvRow& row : rows) {
      if (auto added = add(row); !added) return added;
    }
    rows.clear();
    return Ok{};
  }
};

}  // namespace

Result<BomSheet> read_bom(std::string_view bytes, const std::string& name, const BomColumns& columns, bool strict) {
  auto overrides = column_overrides(columns);
  if (!overrides) return std::unexpected(overrides.error());
  auto decoded = decode_bom_text(bytes, name);
  if (!decoded) return std::unexpected(decoded.error());
  const std::string_view text = decoded->text;
  if (blank(text)) return std::unexpected(name + ": the file is empty");

  auto found = find_header(text, *overrides, name);
  if (!found) return std::unexpected(found.error());

  // A ";" file comes from a spreadsheet where the comma is the decimal mark.
  SheetBuilder builder{.found = *found,
                       .name = name,
                       .strict = strict,
                       .decimal_mark = found->reader->delimiter() == ';' ? ',' : '.'};
  if (decoded->windows_1252) builder.sheet.notes.push_back("read as Windows-1252");
  if (auto added = builder.add_all(found->after); !added) return std::unexpected(added.error());
  std::vector<CsvRow> rows;
  std::size_t at = found->at;
  uint64_t number = found->line;
  while (at < text.size()) {
    std::string_view line = next_line(text, at);
    at += line.size();
    found->reader->feed(line, ++number, rows);
    if (auto added = builder.add_all(rows); !added) return std::unexpected(added.error());
  }
  if (!found->ended) {
    found->reader->finish(rows);
    if (auto added = builder.add_all(rows); !added) return std::unexpected(added.error());
  }

  if (builder.first_unreadable && !builder.any_read) {
    // Named as strict reading names it, so the first row's place and reason lead.
    return std::unexpected(name + ":" + std::to_string(builder.first_unreadable->line) + ": " +
                           builder.first_unreadable->reason + "; no row could be read");
  }
  // A header with nothing but blank rows after it is a BOM with nothing to price, never a priced one.
  if (!builder.any_read) {
    return std::unexpected(name + ":" + std::to_string(found->row.line) + ": no rows after the header");
  }
  return std::move(builder.sheet);
}
