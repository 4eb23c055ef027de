// read_bom: the delimiter and the header row found together (each delimiter reads the text until a row
// qualifies as the header; the earliest header wins), then every row after the header becomes a line,
// is merged into one, or is listed as skipped.
#include <algorithm>
#include <array>
#include <memory>
#include <optional>
#include <unordered_map>

#include "base/decimal.h"
#include "base/outside_text.h"
#include "base/utf8.h"
#include "bom/bom_columns.h"
#include "bom/bom_sheet.h"
#include "bom/csv_rows.h"
#include "bom/references.h"

namespace {

using enum BomRole;

constexpr uint64_t MAX_QUANTITY = 10'000'000;
constexpr std::array<char, 3> DELIMITERS = {',', ';', '\t'};
constexpr std::size_t MAX_SHOWN_COLUMNS = 30;

// A cell as a message quotes it: short, and unable to drive a terminal.
std::string shown(std::string_view cell) {
  constexpr std::size_t MAX = 60;
  if (cell.size() <= MAX) return outside_text(cell);
  std::size_t cut = MAX;
  while (cut > 0 && (static_cast<unsigned char>(cell[cut]) & 0xC0) == 0x80) --cut;
  return outside_text(cell.substr(0, cut)) + "…";
}

// "found: Ref, Qty, Value", the clause closing the errors about a header.
std::string found_columns(const std::vector<std::string>& cells) {
  std::string names;
  std::size_t count = 0;
  for (const std::string& cell : cells) {
    std::string_view name = trim_white_space(cell);
    if (name.empty()) continue;
    if (++count > MAX_SHOWN_COLUMNS) {
      names += ", …";
      break;
    }
    names += (names.empty() ? "" : ", ") + shown(name);
  }
  return names.empty() ? "no column names found" : "found: " + names;
}

// One delimiter's reading of the text while the header is looked for.
struct Candidate {
  explicit Candidate(char delimiter, const std::string& name) : reader(delimiter, name) {}

  CsvRowReader reader;
  std::string error;      // the reading stopped here
  uint64_t error_line = 0;
  bool ended = false;     // read to the end without an error
  std::optional<CsvRow> header_row;
  BomHeader header;
  std::vector<CsvRow> after;  // rows after the header, read while the other delimiters looked on
  // The row most like a header, for the error when no row is one.
  std::optional<CsvRow> likeliest;
  std::pair<std::size_t, std::size_t> likeliest_score{};  // cells given a role, cells not empty
};

std::size_t filled_cells(const CsvRow& row) {
  return static_cast<std::size_t>(
      std::ranges::count_if(row.cells, [](const std::string& cell) { return !trim_white_space(cell).empty(); }));
}

void take_rows(Candidate& candidate, std::vector<CsvRow>& rows, const ColumnOverrides& overrides) {
  for (CsvRow& row : rows) {
    if (candidate.header_row) {
      candidate.after.push_back(std::move(row));
      continue;
    }
    BomHeader header = find_columns(row.cells, overrides);
    if (header.names_part() && header.names_count()) {
      candidate.header = std::move(header);
      candidate.header_row = std::move(row);
      continue;
    }
    const std::pair score{header.recognised, filled_cells(row)};
    if (!candidate.likeliest || score > candidate.likeliest_score) {
      candidate.likeliest_score = score;
      candidate.likeliest = std::move(row);
    }
  }
  rows.clear();
}

// The rows after the header, into lines.
struct SheetBuilder {
  const BomHeader& header;
  const std::string& name;
  BomSheet sheet;
  std::unordered_map<std::string, std::size_t> parts;  // merge key -> index in sheet.lines

  std::string_view cell(const CsvRow& row, std::optional<std::size_t> column) const {
    if (!column || *column >= row.cells.size()) return {};
    return trim_white_space(row.cells[*column]);
  }

  std::string at_line(const CsvRow& row) const { return name + ":" + std::to_string(row.line) + ": "; }

  void skip(const CsvRow& row, std::string reason) { sheet.skipped.push_back({row.line, std::move(reason)}); }

  // The row's quantity: its quantity cell, else the parts its references name; nullopt: neither.
  Result<std::optional<uint64_t>> quantity_of(const CsvRow& row) const {
    std::string_view quantity = cell(row, header[BomRole::quantity]);
    if (!quantity.empty()) {
      std::string_view digits = quantity.starts_with('+') ? quantity.substr(1) : quantity;
      if (digits.empty() || !std::ranges::all_of(digits, [](char c) { return c >= '0' && c <= '9'; })) {
        return std::unexpected(at_line(row) + "quantity \"" + shown(quantity) + "\" is not a whole number");
      }
      std::optional<uint64_t> value = read_decimal(quantity, MAX_QUANTITY);
      if (!value) {
        return std::unexpected(at_line(row) + "quantity \"" + shown(quantity) + "\" is more than " +
                               std::to_string(MAX_QUANTITY));
      }
      return value;
    }
    std::string_view references = cell(row, header[BomRole::references]);
    if (references.empty()) return std::optional<uint64_t>{};
    const uint64_t count = count_references(references, MAX_QUANTITY);
    if (count > MAX_QUANTITY) {
      return std::unexpected(at_line(row) + "references \"" + shown(references) + "\" name more than " +
                             std::to_string(MAX_QUANTITY) + " parts");
    }
    return count == 0 ? std::optional<uint64_t>{} : std::optional<uint64_t>{count};
  }

  std::string digikey_pn(const CsvRow& row) const {
    if (std::string_view pn = cell(row, header[BomRole::digikey]); !pn.empty()) return std::string(pn);
    for (const SupplierColumns& pair : header.suppliers) {
      std::string_view pn = cell(row, pair.part);
      if (!pn.empty() && says_digikey(cell(row, pair.supplier))) return std::string(pn);
    }
    return {};
  }

  Result<Ok> add(const CsvRow& row) {
    if (std::ranges::all_of(row.cells, [](const std::string& c) { return trim_white_space(c).empty(); })) {
      skip(row, "blank");
      return Ok{};
    }
    if (auto column = header[BomRole::dnp]; column && do_not_populate(cell(row, column), header.populate_column)) {
      skip(row, "do not populate");
      return Ok{};
    }
    auto quantity = quantity_of(row);
    if (!quantity) return std::unexpected(quantity.error());
    BomLine line{
        .line = row.line,
        .references = std::string(cell(row, header[BomRole::references])),
        .quantity = quantity->value_or(0),
        .digikey_pn = digikey_pn(row),
        .mpn = std::string(cell(row, header[BomRole::mpn])),
        .manufacturer = std::string(cell(row, header[BomRole::manufacturer])),
        .value = std::string(cell(row, header[BomRole::value])),
        .footprint = std::string(cell(row, header[BomRole::footprint])),
        .description = std::string(cell(row, header[BomRole::description])),
    };
    if (line.digikey_pn.empty() && line.mpn.empty()) {
      // Kept as a line, so the priced BOM shows a part nobody can order; never merged.
      if (line.quantity == 0) {
        skip(row, "no part number or quantity");
      } else {
        sheet.lines.push_back(std::move(line));
      }
      return Ok{};
    }
    if (!*quantity) {
      skip(row, "no quantity");
      return Ok{};
    }
    if (line.quantity == 0) {
      skip(row, "quantity 0");
      return Ok{};
    }
    std::string key = line.digikey_pn.empty()
                          ? "m:" + ascii_lower(line.mpn) + '\n' + ascii_lower(line.manufacturer)
                          : "d:" + ascii_lower(line.digikey_pn);
    auto [found, added] = parts.try_emplace(std::move(key), sheet.lines.size());
    if (added) {
      sheet.lines.push_back(std::move(line));
      return Ok{};
    }
    BomLine& first = sheet.lines[found->second];
    first.quantity += line.quantity;
    if (!line.references.empty()) {
      first.references += (first.references.empty() ? "" : ", ") + line.references;
    }
    return Ok{};
  }
};

// The error when no delimiter found a header row: the reading that got to the end names the columns of
// its likeliest row; when every reading stopped on an error, the one that read furthest tells it.
std::string no_header_error(const std::vector<std::unique_ptr<Candidate>>& candidates, const ColumnOverrides& overrides,
                            const std::string& name) {
  const Candidate* likeliest = nullptr;
  const Candidate* furthest = nullptr;
  for (const auto& candidate : candidates) {
    if (!candidate->error.empty()) {
      if (!furthest || candidate->error_line > furthest->error_line) furthest = candidate.get();
      continue;
    }
    if (!candidate->likeliest) continue;
    if (!likeliest || candidate->likeliest_score > likeliest->likeliest_score ||
        (candidate->likeliest_score == likeliest->likeliest_score &&
         candidate->likeliest->line < likeliest->likeliest->line)) {
      likeliest = candidate.get();
    }
  }
  if (!likeliest) return furthest ? furthest->error : name + ": the file is empty";
  const std::vector<std::string>& cells = likeliest->likeliest->cells;
  if (find_columns(cells, overrides).names_part()) return name + ": no quantity or references column; " + found_columns(cells);
  return name + ": no part number column (DigiKey or manufacturer part number); " + found_columns(cells);
}

bool blank(std::string_view text) {
  return std::ranges::all_of(text, [](char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; });
}

}  // namespace

Result<BomSheet> read_bom(std::string_view text, const std::string& name, const BomColumns& columns) {
  auto overrides = column_overrides(columns);
  if (!overrides) return std::unexpected(overrides.error());

  if (text.starts_with("\xEF\xBB\xBF")) {
    text.remove_prefix(3);
  } else if (text.starts_with("\xFF\xFE") || text.starts_with("\xFE\xFF")) {
    return std::unexpected(name + ": UTF-16 text; save the BOM as UTF-8");
  }
  if (blank(text)) return std::unexpected(name + ": the file is empty");
  if (!valid_utf8(text)) {
    uint64_t number = 1;
    for (std::size_t at = 0; at < text.size(); ++number) {
      std::string_view line = next_line(text, at);
      if (!valid_utf8(line)) break;
      at += line.size();
    }
    return std::unexpected(name + ":" + std::to_string(number) + ": not valid UTF-8");
  }

  // Every delimiter reads the same lines, until the earliest header row is known and no other reading
  // has a row open that started on or before it.
  std::vector<std::unique_ptr<Candidate>> candidates;
  for (char delimiter : DELIMITERS) candidates.push_back(std::make_unique<Candidate>(delimiter, name));
  auto settled = [&] {
    std::optional<uint64_t> first;
    for (const auto& candidate : candidates) {
      if (candidate->header_row) first = std::min(first.value_or(UINT64_MAX), candidate->header_row->line);
    }
    if (!first) return false;
    return std::ranges::all_of(candidates, [&](const auto& candidate) {
      const uint64_t open = candidate->reader.open_row();
      return candidate->header_row || !candidate->error.empty() || open == 0 || open > *first;
    });
  };

  std::vector<CsvRow> rows;
  std::size_t at = 0;
  uint64_t number = 0;
  while (at < text.size() && !settled()) {
    std::string_view line = next_line(text, at);
    at += line.size();
    ++number;
    for (auto& candidate : candidates) {
      if (!candidate->error.empty()) continue;
      if (auto fed = candidate->reader.feed(line, number, rows); !fed) {
        candidate->error = fed.error();
        candidate->error_line = number;
      }
      take_rows(*candidate, rows, *overrides);
    }
  }
  if (at >= text.size()) {
    for (auto& candidate : candidates) {
      if (!candidate->error.empty()) continue;
      const uint64_t open = candidate->reader.open_row();
      if (auto finished = candidate->reader.finish(rows); !finished) {
        candidate->error = finished.error();
        candidate->error_line = open;
      } else {
        candidate->ended = true;
      }
      take_rows(*candidate, rows, *overrides);
    }
  }

  // The earliest header; on one line, the delimiter that splits it into more names.
  Candidate* chosen = nullptr;
  for (auto& candidate : candidates) {
    if (!candidate->header_row) continue;
    if (!chosen || candidate->header_row->line < chosen->header_row->line ||
        (candidate->header_row->line == chosen->header_row->line &&
         filled_cells(*candidate->header_row) > filled_cells(*chosen->header_row))) {
      chosen = candidate.get();
    }
  }
  if (!chosen) return std::unexpected(no_header_error(candidates, *overrides, name));

  const CsvRow& header_row = *chosen->header_row;
  for (std::size_t role = 0; role < BOM_ROLES; ++role) {
    if (!overrides->key[role].empty() && !chosen->header.column[role]) {
      return std::unexpected(name + ":" + std::to_string(header_row.line) + ": no column \"" +
                             shown(overrides->header[role]) + "\" (given for " +
                             std::string(role_name(static_cast<BomRole>(role))) + "); " +
                             found_columns(header_row.cells));
    }
  }

  SheetBuilder builder{.header = chosen->header, .name = name};
  auto add_rows = [&](std::vector<CsvRow>& taken) -> Result<Ok> {
    for (const CsvRow& row : taken) {
      if (auto added = builder.add(row); !added) return added;
    }
    taken.clear();
    return Ok{};
  };
  if (auto added = add_rows(chosen->after); !added) return std::unexpected(added.error());
  if (!chosen->error.empty()) return std::unexpected(chosen->error);
  while (at < text.size()) {
    std::string_view line = next_line(text, at);
    at += line.size();
    auto fed = chosen->reader.feed(line, ++number, rows);
    // The rows before a stray quote are read first: an error in one of them comes before it in the file.
    if (auto added = add_rows(rows); !added) return std::unexpected(added.error());
    if (!fed) return std::unexpected(fed.error());
  }
  if (!chosen->ended) {
    auto finished = chosen->reader.finish(rows);
    if (auto added = add_rows(rows); !added) return std::unexpected(added.error());
    if (!finished) return std::unexpected(finished.error());
  }
  return std::move(builder.sheet);
}
