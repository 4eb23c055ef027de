#pragma once
// A bill of materials as exported by an EDA tool or a spreadsheet, read into the lines to price:
// CSV separated by ",", ";" or tab, in UTF-8, UTF-16 or Windows-1252, columns found by their header
// names, rows naming the same part merged into one line, rows that do not read skipped with the reason.
#include <cstdint>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"

/// One line to price: one part, with the quantity one board needs.
struct BomLine {
  uint64_t line = 0;        // line number in the file of the first row merged into it (1-based)
  std::string references;   // "R1, R2, R7": the rows' references, joined with ", "
  uint64_t quantity = 0;    // per board
  std::string digikey_pn;   // may be empty
  std::string mpn;          // may be empty
  std::string manufacturer;
  std::string value;
  std::string footprint;
  std::string description;
  std::vector<std::string> alternates;  // the team's approved other parts for it, in file order
  std::vector<uint64_t> source_lines;  // the file line of every row merged into it, in file order
  std::vector<std::string> warnings;   // what reading its rows noticed: "quantity 3, references name 4"
  bool operator==(const BomLine&) const = default;
};

/// Joins `more` into `first`, rows naming one part: quantities added, references and source lines joined,
/// alternates and warnings kept once each.
void join_line(BomLine& first, const BomLine& more);

/// The part number to look up: DigiKey's when the row has one, else the manufacturer's; empty: none.
std::string lookup_part(const BomLine& line);

/// A row that is no line, and why: "do not populate", "blank", "no part number or quantity", or why it
/// could not be read: `quantity "2x" is not a whole number`.
struct SkippedRow {
  uint64_t line = 0;
  std::string reason;
  bool unreadable = false;  // the row did not read, rather than being left out on purpose (blank, DNP)
  bool operator==(const SkippedRow&) const = default;
};

/// The rows that did not read.
std::size_t unreadable_rows(const std::vector<SkippedRow>& skipped);

struct BomSheet {
  std::vector<BomLine> lines;    // merged, in the order each part first appears
  std::vector<SkippedRow> skipped;
  std::vector<std::string> notes;  // how the text was read: "read as Windows-1252"
  bool operator==(const BomSheet&) const = default;
};

/// Header names chosen by the user for a role, overriding the built-in table: role -> header.
/// Roles: "quantity", "references", "digikey", "mpn", "manufacturer", "dnp", "value", "footprint",
/// "description", and "alternate", the only one that may be given more than once.
using BomColumns = std::multimap<std::string, std::string>;

/// Reads a BOM's bytes. `name` is the file's name as errors show it. A row that does not read is
/// skipped with its reason; with `strict`, it is the error ("bom.csv:14: quantity "2x" is not a whole
/// number"). A file with no header, or no row that reads, is an error. Never throws, whatever the input.
Result<BomSheet> read_bom(std::string_view text, const std::string& name, const BomColumns& columns = {},
                          bool strict = false);

/// Reads "ROLE=HEADER" (the --column option); an unknown role is an error naming the roles.
Result<std::pair<std::string, std::string>> parse_column_option(std::string_view text);
