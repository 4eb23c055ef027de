/*
 * Finds a BOM's header row and delimiter together. The text's first rows are read once per
 * delimiter, each with its own CsvRowReader. Every readable row naming both a part column and a
 * count column is ranked. The winning reading's reader, text offset, line count and leftover rows
 * move into FoundHeader, so reading continues where it stopped. Columns the user named but the
 * chosen row lacks are errors. With no candidate row, no_header_error explains from the likeliest
 * row or the earliest unreadable one.
 */
#include "bom/bom_header.h"

#include <algorithm>
#include <array>
#include <optional>
#include <tuple>

#include "base/utf8.h"
#include "bom/bom_text.h"

namespace {

constexpr std::array<char, 3> DELIMITERS = {',', ';', '\t'};
constexpr std::size_t MAX_SHOWN_COLUMNS = 30;

// One delimiter's reading of the first rows.
struct Reading {
  // at is a byte offset into the text, line counts the lines fed, and ended records that finish
  // has run.
  explicit Reading(char delimiter) : reader(std::make_unique<CsvRowReader>(delimiter)) {}

  std::unique_ptr<CsvRowReader> reader;
  std::vector<CsvRow> rows;
  std::size_t at = 0;
  uint64_t line = 0;
  bool ended = false;
};

void read_first_rows(Reading& reading, std::string_view text) {
  // Stops once HEADER_ROWS rows exist or the text is used up. line counts lines fed, which can
  // exceed the rows made.
  while (reading.rows.size() < HEADER_ROWS && reading.at < text.size()) {
    std::string_view line = next_line(text, reading.at);
    reading.at += line.size();
    reading.reader->feed(line, ++reading.line, reading.rows);
  }
  // finish runs only after the whole text is fed, so a last row is flushed. ended tells the caller
  // not to finish again.
  if (reading.at >= text.size() && !reading.ended) {
    reading.reader->finish(reading.rows);
    reading.ended = true;
  }
}

std::size_t filled_cells(const CsvRow& row) {
  return static_cast<std::size_t>(
      std::ranges::count_if(row.cells, [](const std::string& cell) { return !trim_white_space(cell).empty(); }));
}

// "found: Ref, Qty, Value", the clause closing the errors about a header.
std::string found_columns(const std::vector<std::string>& cells) {
  std::string names;
  std::size_t count = 0;
  for (const std::string& cell : cells) {
    std::string_view name = trim_white_space(cell);
    if (name.empty()) continue;
    // Past MAX_SHOWN_COLUMNS non-blank names, the list ends with ", …".
    if (++count > MAX_SHOWN_COLUMNS) {
      names += ", …";
      break;
    }
    names += (names.empty() ? "" : ", ") + shown_cell(name);
  }
  return names.empty() ? "no column names found" : "found: " + names;
}

// A row as a header: what it names, and how it ranks against another (greater is better).
struct Ranked {
  std::size_t recognised = 0;
  uint64_t earlier = 0;  // UINT64_MAX - line
  std::size_t filled = 0;
  auto operator<=>(const Ranked&) const = default;
};

Ranked rank(const CsvRow& row, const BomHeader& header) {
  return {header.recognised, UINT64_MAX - row.line, filled_cells(row)};
}

// The error when no row is a header: the row most like one names the columns found; with no row read
// at all, the first row that could not be read tells why.
std::string no_header_error(const std::vector<Reading>& readings, const ColumnOverrides& overrides,
                            const std::string& name) {
  const CsvRow* likeliest = nullptr;
  std::tuple<std::size_t, std::size_t, uint64_t> best;  // names known, cells filled, earlier
  const CsvRow* unread = nullptr;
  for (const Reading& reading : readings) {
    for (const CsvRow& row : reading.rows) {
      if (!row.error.empty()) {
        if (!unread || row.line < unread->line) unread = &row;
        continue;
      }
      // Every readable row is ranked here, even one lacking the required columns: names known,
      // then cells filled, then the earliest line.
      const std::tuple ranked{find_columns(row.cells, overrides).recognised, filled_cells(row), UINT64_MAX - row.line};
      if (!likeliest || ranked > best) {
        likeliest = &row;
        best = ranked;
      }
    }
  }
  // A row that could not be read explains more than a likeliest row that names nothing.
  if (unread && (!likeliest || std::get<0>(best) == 0)) {
    return name + ":" + std::to_string(unread->line) + ": " + unread->error;
  }
  if (!likeliest) return name + ": the file is empty";
  // The likeliest row failed a requirement; if it names a part column, the missing one is the
  // count column.
  if (find_columns(likeliest->cells, overrides).names_part()) {
    return name + ": no quantity or references column; " + found_columns(likeliest->cells);
  }
  return name + ": no part number column (DigiKey or manufacturer part number); " + found_columns(likeliest->cells);
}

}  // namespace

Result<FoundHeader> find_header(std::string_view text, const ColumnOverrides& overrides, const std::string& name) {
  std::vector<Reading> readings;
  for (char delimiter : DELIMITERS) {
    // Each delimiter reads the text independently from the start.
    readings.emplace_back(delimiter);
    read_first_rows(readings.back(), text);
  }

  Reading* chosen = nullptr;
  std::size_t chosen_row = 0;
  BomHeader chosen_header;
  Ranked best;
  for (Reading& reading : readings) {
    for (std::size_t i = 0; i < reading.rows.size(); ++i) {
      const CsvRow& row = reading.rows[i];
      if (!row.error.empty()) continue;
      BomHeader header = find_columns(row.cells, overrides);
      if (!header.names_part() || !header.names_count()) continue;
      const Ranked ranked = rank(row, header);
      // The comparison is strict, so on a full tie the reading earlier in DELIMITERS keeps the
      // row: comma, then semicolon, then tab.
      if (!chosen || ranked > best) {
        chosen = &reading;
        chosen_row = i;
        chosen_header = std::move(header);
        best = ranked;
      }
    }
  }
  if (!chosen) return std::unexpected(no_header_error(readings, overrides, name));

  CsvRow& row = chosen->rows[chosen_row];
  // The row was chosen, but a role the user named must still be found in it. Otherwise the error
  // names the header as given, e.g. "bom.csv:3: no column "Qty" (given for quantity); found: ...".
  for (std::size_t role = 0; role < BOM_ROLES; ++role) {
    if (!overrides.key[role].empty() && !chosen_header.column[role]) {
      return std::unexpected(name + ":" + std::to_string(row.line) + ": no column \"" +
                             shown_cell(overrides.header[role]) + "\" (given for " +
                             std::string(role_name(static_cast<BomRole>(role))) + "); " + found_columns(row.cells));
    }
  }
  for (std::size_t i = 0; i < overrides.alternate_keys.size(); ++i) {
    // alternates holds only column indexes, so each given alternate key is checked by re-keying
    // the chosen columns' cells.
    const bool present = std::ranges::any_of(chosen_header.alternates, [&](std::size_t column) {
      return header_key(row.cells[column]) == overrides.alternate_keys[i];
    });
    if (!present) {
      return std::unexpected(name + ":" + std::to_string(row.line) + ": no column \"" +
                             shown_cell(overrides.alternate_headers[i]) + "\" (given for alternate); " +
                             found_columns(row.cells));
    }
  }
  // row is moved out before the later rows move into after. after starts past chosen_row, so the
  // moved-from row is never read.
  FoundHeader found{.reader = std::move(chosen->reader),
                    .row = std::move(row),
                    .header = std::move(chosen_header),
                    .at = chosen->at,
                    .line = chosen->line,
                    .ended = chosen->ended};
  // Only rows after the header are kept. Rows before it are dropped.
  found.after.assign(std::make_move_iterator(chosen->rows.begin() + static_cast<std::ptrdiff_t>(chosen_row) + 1),
                     std::make_move_iterator(chosen->rows.end()));
  return found;
}
