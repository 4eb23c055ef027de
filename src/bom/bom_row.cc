#include "bom/bom_row.h"

#include <algorithm>
#include <optional>
#include <string_view>

#include "base/outside_text.h"
#include "base/utf8.h"
#include "bom/bom_quantity.h"
#include "bom/bom_text.h"
#include "bom/references.h"

namespace {

using Kind = ReadRow::Kind;

std::string_view cell(const CsvRow& row, std::optional<std::size_t> column) {
  if (!column || *column >= row.cells.size()) return {};
  return trim_white_space(row.cells[*column]);
}

std::string_view digikey_cell(const CsvRow& row, const BomHeader& header) {
  if (std::string_view pn = cell(row, header[BomRole::digikey]); !pn.empty()) return pn;
  for (const SupplierColumns& pair : header.suppliers) {
    std::string_view pn = cell(row, pair.part);
    if (!pn.empty() && says_digikey(cell(row, pair.supplier))) return pn;
  }
  return {};
}

// A cell as a line keeps it: made inert but never cut (a long references cell is data), unless it is
// printable ASCII, which passes through unchanged (most cells are; this keeps large files quick).
std::string kept(std::string_view cell) {
  if (std::ranges::all_of(cell, [](char c) { return c >= 0x20 && c < 0x7F; })) return std::string(cell);
  return inert_text(cell);
}

ReadRow skipped(std::string reason) { return {.kind = Kind::skipped, .reason = std::move(reason)}; }
ReadRow unreadable(std::string reason) { return {.kind = Kind::unreadable, .reason = std::move(reason)}; }

// The quantity the row asks for (0: none written) and the warnings about it. The quantity cell wins
// over the references; they are counted when it is empty, or to warn that they disagree with it.
struct Counted {
  uint64_t quantity = 0;
  std::vector<std::string> warnings;
};

Result<Counted> count_row(std::optional<QuantityCell> quantity, std::string_view references) {
  Counted counted{.quantity = quantity ? quantity->count : 0};
  if (references.empty()) return counted;
  const ReferenceCount named = count_references(references, MAX_QUANTITY);
  if (!quantity && named.parts > MAX_QUANTITY) {
    return std::unexpected("references \"" + shown_cell(references) + "\" name more than " +
                           std::to_string(MAX_QUANTITY) + " parts");
  }
  if (quantity && named.parts == quantity->count) return counted;
  if (std::string warning = unread_references_warning(named); !warning.empty()) counted.warnings.push_back(warning);
  if (!quantity) {
    counted.quantity = named.parts;
  } else {
    const std::string parts = named.parts > MAX_QUANTITY ? "more than " + std::to_string(MAX_QUANTITY)
                                                         : std::to_string(named.parts);
    counted.warnings.push_back("quantity " + std::to_string(quantity->count) + ", references name " + parts);
  }
  return counted;
}

// The approved alternates in the row's alternate columns, several to a cell when separated by ";" or "|":
// placeholders, repeats and the row's own part left out.
std::vector<std::string> alternates(const CsvRow& row, const BomHeader& header, const BomLine& line) {
  std::vector<std::string> parts;
  for (std::size_t column : header.alternates) {
    std::string_view rest = cell(row, column);
    while (!rest.empty()) {
      const std::size_t end = std::min(rest.find(';'), rest.find('|'));
      std::string_view part = trim_white_space(rest.substr(0, end));
      rest = end == std::string_view::npos ? std::string_view() : rest.substr(end + 1);
      if (part.empty() || part_placeholder(part) != Placeholder::none) continue;
      std::string kept_part = kept(part);
      const std::string key = ascii_lower(kept_part);
      const bool own = key == ascii_lower(line.digikey_pn) || key == ascii_lower(line.mpn);
      const bool again = std::ranges::any_of(parts, [&key](const std::string& p) { return ascii_lower(p) == key; });
      if (!own && !again) parts.push_back(std::move(kept_part));
    }
  }
  return parts;
}

}  // namespace

ReadRow read_row(const CsvRow& row, const BomHeader& header, char decimal_mark) {
  if (!row.error.empty()) return unreadable(row.error);
  if (std::ranges::all_of(row.cells, [](const std::string& c) { return trim_white_space(c).empty(); })) {
    return skipped("blank");
  }
  if (auto column = header[BomRole::dnp]; column && do_not_populate(cell(row, column), header.populate_column)) {
    return skipped("do not populate");
  }
  std::string_view digikey = digikey_cell(row, header);
  std::string_view mpn = cell(row, header[BomRole::mpn]);
  for (std::string_view* part : {&digikey, &mpn}) {
    const Placeholder placeholder = part_placeholder(*part);
    if (placeholder == Placeholder::do_not_populate) return skipped("do not populate");
    if (placeholder == Placeholder::no_part) *part = {};
  }

  std::optional<QuantityCell> quantity;
  if (std::string_view written = cell(row, header[BomRole::quantity]); !written.empty()) {
    auto read = read_quantity(written, decimal_mark, MAX_QUANTITY);
    if (!read) return unreadable(read.error());
    if (read->do_not_populate) return skipped("do not populate");
    quantity = *read;
  }
  const std::string_view references = cell(row, header[BomRole::references]);
  auto counted = count_row(quantity, references);
  if (!counted) return unreadable(counted.error());

  ReadRow read{.line = BomLine{
                   .line = row.line,
                   .references = kept(references),
                   .quantity = counted->quantity,
                   .digikey_pn = kept(digikey),
                   .mpn = kept(mpn),
                   .manufacturer = kept(cell(row, header[BomRole::manufacturer])),
                   .value = kept(cell(row, header[BomRole::value])),
                   .footprint = kept(cell(row, header[BomRole::footprint])),
                   .description = kept(cell(row, header[BomRole::description])),
                   .source_lines = {row.line},
                   .warnings = std::move(counted->warnings),
               }};
  BomLine& line = read.line;
  line.alternates = alternates(row, header, line);
  if (line.digikey_pn.empty() && line.mpn.empty()) {
    // Kept as a line, so the priced BOM shows a part nobody can order; never merged.
    return line.quantity == 0 ? skipped("no part number or quantity") : read;
  }
  if (!quantity && line.quantity == 0) return skipped("no quantity");
  if (line.quantity == 0) return skipped("quantity 0");
  return read;
}
