#pragma once
// Which column of a BOM holds what, found from the header names: one table of the names tools and
// people use, and the user's own names (--column ROLE=HEADER) over it.
#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"
#include "bom/bom_sheet.h"

/// What a column holds. Every role but `alternate` has at most one column.
enum class BomRole : uint8_t {
  quantity,
  references,
  digikey,
  mpn,
  manufacturer,
  dnp,
  value,
  footprint,
  description,
  alternate
};
inline constexpr std::size_t BOM_ROLES = 10;

std::string_view role_name(BomRole role);

/// "quantity, references, digikey, ...": every role, for messages.
std::string role_names();

/// A header name as it is compared: ASCII letters lower-cased, blanks and line breaks, "_", "-", "."
/// and ":" left out, "#" read as "number" (so "Mfr. #" is not "Mfr", and "Part #" is "Part Number"),
/// and what stands in parentheses or brackets left out ("Quantity (per board)", "Reference(s)").
std::string header_key(std::string_view header);

/// The user's header names by role; an empty key leaves the role to the table.
struct ColumnOverrides {
  std::array<std::string, BOM_ROLES> header;  // as given, for messages
  std::array<std::string, BOM_ROLES> key;     // header_key(header)
  std::vector<std::string> alternate_headers;  // the alternate role's, as given
  std::vector<std::string> alternate_keys;
};

/// Checks the roles and names; an unknown role is an error naming the roles.
Result<ColumnOverrides> column_overrides(const BomColumns& columns);

/// "Supplier N" beside "Supplier Part Number N": the part number is DigiKey's on the rows whose
/// supplier says DigiKey.
struct SupplierColumns {
  std::size_t supplier = 0;
  std::size_t part = 0;
};

struct BomHeader {
  std::array<std::optional<std::size_t>, BOM_ROLES> column;  // by role
  bool populate_column = false;  // the dnp column asks "populate?", so "no" means do not populate
  std::vector<SupplierColumns> suppliers;
  std::vector<std::size_t> alternates;  // every column of approved alternates, in file order
  std::size_t recognised = 0;  // cells given a role

  std::optional<std::size_t> operator[](BomRole role) const { return column[static_cast<std::size_t>(role)]; }
  bool names_part() const;
  bool names_count() const;  // a quantity or references column
};

/// The roles of a row's cells, were it the header.
BomHeader find_columns(const std::vector<std::string>& cells, const ColumnOverrides& overrides);

/// True when a supplier cell names DigiKey, however spelt ("Digi-Key", "DigiKey Electronics").
bool says_digikey(std::string_view supplier);

/// True when a DNP-column cell means the part is not fitted.
bool do_not_populate(std::string_view cell, bool populate_column);

/// What a cell that stands in for a part number says: "DNP", "DNI", "DNF", "NP", "not fitted" that the
/// part is not fitted; "NC", "N/A", "-", "–", "—", "none" that there is no part; letter case ignored.
enum class Placeholder : uint8_t { none, do_not_populate, no_part };
Placeholder part_placeholder(std::string_view cell);
