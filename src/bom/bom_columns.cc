/*
 * Maps a BOM's header cells to roles. header_key normalises each name, and a lookup map is built
 * once from HEADER_NAMES, where a smaller table index wins within a role. find_columns runs three
 * passes: user names from ColumnOverrides, then table names, then numbered supplier and
 * supplier-part-number pairs. A shared claimed mark keeps any column from taking two roles. The
 * remaining helpers read single cells: DNP marks, DigiKey supplier names and placeholder part
 * numbers.
 */
#include "bom/bom_columns.h"

#include <algorithm>
#include <unordered_map>

#include "base/utf8.h"

namespace {

using enum BomRole;

// Order must match BomRole's enumerators, because role_name indexes by the enum value and
// role_named casts the index back.
constexpr std::array<std::string_view, BOM_ROLES> ROLE_NAMES = {
    "quantity", "references", "digikey", "mpn", "manufacturer", "dnp", "value", "footprint", "description",
    "alternate"};

struct HeaderName {
  std::string_view name;
  BomRole role;
  bool populate = false;  // a "populate?" column: "no" means do not populate
};

// The header names known without --column, as the tools write them. Within a role, an earlier name
// wins over a later one when a file has both ("Manufacturer Part Number" over "Part Number",
// "Quantity" over DigiKey's "Quantity 1").
constexpr HeaderName HEADER_NAMES[] = {
    {"Quantity", quantity},
    {"Qty", quantity},
    {"Quantity Per PCB", quantity},  // KiBoM
    {"Qnty", quantity},              // KiCad 5
    {"Count", quantity},
    {"Amount", quantity},
    {"Quantity 1", quantity},  // DigiKey's export: the first of three order sizes

    {"References", references},
    {"Reference", references},
    {"Refs", references},
    {"Ref", references},
    {"Designators", references},
    {"Designator", references},
    {"Reference Designators", references},
    {"Reference Designator", references},
    {"Ref Des", references},
    {"Parts", references},  // Eagle

    {"DigiKey Part Number", digikey},  // also "Digi-Key Part Number", "DigiKey Part #"
    {"DigiKey Part No", digikey},
    {"DigiKey PN", digikey},  // also "Digikey_PN", "Digi-Key_PN"
    {"DK PN", digikey},
    {"DK Part Number", digikey},
    {"DigiKey Number", digikey},  // "DigiKey #"
    {"DigiKey", digikey},

    {"MPN", mpn},
    {"Manufacturer Part Number", mpn},  // also "Manufacturer_Part_Number", "Manufacturer Part #"
    {"Manufacturer Part No", mpn},
    {"Mfr Part Number", mpn},  // also "Mfr Part #"
    {"Mfr Part No", mpn},
    {"Mfr PN", mpn},
    {"Mfr Number", mpn},  // "Mfr. #"
    {"Mfg Part Number", mpn},
    {"Mfg PN", mpn},
    {"MFN", mpn},
    {"Part Number", mpn},  // also "Part #"
    {"Part No", mpn},

    {"Manufacturer", manufacturer},
    {"Manufacturer Name", manufacturer},
    {"Mfr", manufacturer},
    {"Mfr Name", manufacturer},
    {"MFG", manufacturer},
    {"Mfg Name", manufacturer},

    {"DNP", dnp},
    {"Do Not Populate", dnp},
    {"DNF", dnp},
    {"Do Not Fit", dnp},
    {"Exclude from BOM", dnp},
    {"Populate", dnp, true},
    {"Fitted", dnp, true},

    {"Value", value},
    {"Val", value},
    {"Comment", value},  // Altium, JLCPCB

    {"Footprint", footprint},
    {"Package", footprint},
    {"Package / Case", footprint},
    {"Case", footprint},

    {"Description", description},
    {"Desc", description},

    // A file may have several: every one is read.
    {"Alt MPN", alternate},
    {"Alternate", alternate},
    {"Alternate Part Number", alternate},
    {"Alternative", alternate},
    {"Alt Part", alternate},
    {"Second Source", alternate},
    {"Substitute", alternate},
    {"MPN2", alternate},
    {"Manufacturer Part Number 2", alternate},
    {"DigiKey PN 2", alternate},
};

// What a normalised table name resolves to, with its table index for ranking within a role.
struct KnownName {
  BomRole role;
  bool populate;
  std::size_t rank;  // place in the table
};

// Built on first call and never freed. Keys are header_key of each table name, so "DK PN" is
// stored as "dkpn". try_emplace keeps the earliest entry when two names give one key.
const std::unordered_map<std::string, KnownName>& known_names() {
  static const auto* names = [] {
    auto* map = new std::unordered_map<std::string, KnownName>;
    for (std::size_t i = 0; i < std::size(HEADER_NAMES); ++i) {
      map->try_emplace(header_key(HEADER_NAMES[i].name), KnownName{HEADER_NAMES[i].role, HEADER_NAMES[i].populate, i});
    }
    return map;
  }();
  return *names;
}

std::size_t index(BomRole role) { return static_cast<std::size_t>(role); }

// The comparison is ASCII case-insensitive, so "MPN" and "mpn" both give mpn. Surrounding blanks
// are not trimmed here.
std::optional<BomRole> role_named(std::string_view name) {
  const std::string lower = ascii_lower(name);
  for (std::size_t i = 0; i < BOM_ROLES; ++i) {
    if (lower == ROLE_NAMES[i]) return static_cast<BomRole>(i);
  }
  return std::nullopt;
}

// "supplierpartnumber2" with prefix "supplierpartnumber": "2"; nullopt when the rest is not digits.
std::optional<std::string_view> numbered(std::string_view key, std::string_view prefix) {
  if (!key.starts_with(prefix)) return std::nullopt;
  std::string_view number = key.substr(prefix.size());
  // An empty rest passes as all digits. So "supplier" with prefix "supplier" and
  // "supplierpartnumber" with prefix "supplierpartnumber" both give "", which lets an unnumbered
  // "Supplier" pair with "Supplier Part Number".
  if (!std::ranges::all_of(number, [](char c) { return c >= '0' && c <= '9'; })) return std::nullopt;
  return number;
}

// A cell's letters and digits only, lower-cased: "(DNF)" and "dnf", "Do not populate" and "DoNotPopulate".
std::string cell_word(std::string_view cell) {
  std::string word;
  for (char c : cell) {
    // Non-ASCII bytes and punctuation are dropped, so "Digi-Key" reads "digikey".
    if ((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9')) word += c;
    if (c >= 'A' && c <= 'Z') word += static_cast<char>(c - 'A' + 'a');
  }
  return word;
}

}  // namespace

std::string_view role_name(BomRole role) { return ROLE_NAMES[index(role)]; }

std::string role_names() {
  std::string names;
  // Joins with ", ", giving "quantity, references, digikey, ..., alternate" in enum order.
  for (std::string_view name : ROLE_NAMES) names += (names.empty() ? "" : ", ") + std::string(name);
  return names;
}

std::string header_key(std::string_view header) {
  std::string key;
  key.reserve(header.size());
  // Nested openings count up. A closing bracket without an opening is dropped and never takes
  // depth below zero. Example: "Quantity (per board)" gives "quantity", and "Reference(s)" gives
  // "reference".
  std::size_t depth = 0;  // inside parentheses or brackets
  for (char c : trim_white_space(header)) {
    if (c == '(' || c == '[') ++depth;
    if (c == ')' || c == ']') {
      if (depth > 0) --depth;
      continue;
    }
    if (depth > 0) continue;
    // The range '\t' to '\r' covers tab, line feed, vertical tab, form feed and carriage return.
    if (c == ' ' || (c >= '\t' && c <= '\r') || c == '_' || c == '-' || c == '.' || c == ':') continue;
    if (c == '#') {
      key += "number";
    } else if (c >= 'A' && c <= 'Z') {
      key += static_cast<char>(c - 'A' + 'a');
    } else {
      key += c;
    }
  }
  // A name that is all parentheses ("(DNP)") keeps what they hold.
  if (key.empty() && header.find_first_of("([") != std::string_view::npos) {
    // Only the bracket characters are removed, so "(DNP)" recurses on "DNP" and gives "dnp". The
    // recursion ends because the inner text holds no brackets.
    std::string inner(header);
    std::erase_if(inner, [](char c) { return c == '(' || c == ')' || c == '[' || c == ']'; });
    return header_key(inner);
  }
  return key;
}

// Each entry is a role text and a header. A later entry for a role other than alternate overwrites
// an earlier one. Alternate entries accumulate in the order given.
Result<ColumnOverrides> column_overrides(const BomColumns& columns) {
  ColumnOverrides overrides;
  for (const auto& [role_text, header] : columns) {
    std::optional<BomRole> role = role_named(role_text);
    if (!role) return std::unexpected("unknown column role \"" + role_text + "\"; roles: " + role_names());
    std::string key = header_key(header);
    // A header of only blanks or punctuation keys to "", which in ColumnOverrides would mean no
    // override, so it is refused.
    if (key.empty()) return std::unexpected("no header name given for " + std::string(role_name(*role)));
    if (*role == alternate) {
      overrides.alternate_headers.push_back(header);
      overrides.alternate_keys.push_back(std::move(key));
      continue;
    }
    overrides.header[index(*role)] = header;
    overrides.key[index(*role)] = std::move(key);
  }
  return overrides;
}

// Splits at the first "=", so "mpn = Part = No" gives role "mpn" and header "Part = No". Both
// sides are trimmed, and the role is returned under its lower-case name.
Result<std::pair<std::string, std::string>> parse_column_option(std::string_view text) {
  const std::size_t equals = text.find('=');
  if (equals == std::string_view::npos) {
    return std::unexpected("\"" + std::string(text) + "\" is not ROLE=HEADER (roles: " + role_names() + ")");
  }
  std::optional<BomRole> role = role_named(trim_white_space(text.substr(0, equals)));
  if (!role) {
    return std::unexpected("unknown column role \"" + std::string(trim_white_space(text.substr(0, equals))) +
                           "\"; roles: " + role_names());
  }
  std::string header(trim_white_space(text.substr(equals + 1)));
  if (header_key(header).empty()) return std::unexpected("no header name given for " + std::string(role_name(*role)));
  return std::pair{std::string(role_name(*role)), std::move(header)};
}

// A paired supplier part-number column counts as a part column too.
bool BomHeader::names_part() const { return (*this)[digikey] || (*this)[mpn] || !suppliers.empty(); }

bool BomHeader::names_count() const { return (*this)[quantity] || (*this)[references]; }

BomHeader find_columns(const std::vector<std::string>& cells, const ColumnOverrides& overrides) {
  BomHeader header;
  std::vector<std::string> keys;
  keys.reserve(cells.size());
  for (const std::string& cell : cells) keys.push_back(header_key(cell));
  // Set by the user's names, then by the table's picks, then by supplier pairing. Each later pass
  // skips columns already claimed.
  std::vector<bool> claimed(cells.size(), false);

  // The user's names first: a column they name has that role and no other.
  for (const std::string& key : overrides.alternate_keys) {
    for (std::size_t i = 0; i < keys.size(); ++i) {
      if (!claimed[i] && keys[i] == key) {
        header.alternates.push_back(i);
        claimed[i] = true;
        break;
      }
    }
  }
  for (std::size_t role = 0; role < BOM_ROLES; ++role) {
    if (overrides.key[role].empty()) continue;
    for (std::size_t i = 0; i < keys.size(); ++i) {
      if (!claimed[i] && keys[i] == overrides.key[role]) {
        header.column[role] = i;
        claimed[i] = true;
        // A user-named dnp column still reads as "populate?" when its key is a table name marked
        // populate, such as "Fitted".
        if (role == index(dnp)) {
          auto known = known_names().find(keys[i]);
          header.populate_column = known != known_names().end() && known->second.populate;
        }
        break;
      }
    }
  }

  // Table pass: only unclaimed columns are looked up, and each role keeps its best-ranked match.
  const auto& names = known_names();
  // The smallest table index seen per role. A column replaces the role's pick only with a smaller
  // index. So a file with "Part Number" before "MPN" gives mpn to "MPN", because "MPN" stands
  // earlier in HEADER_NAMES.
  std::array<std::size_t, BOM_ROLES> best_rank;
  best_rank.fill(SIZE_MAX);
  for (std::size_t i = 0; i < keys.size(); ++i) {
    if (claimed[i]) continue;
    auto known = names.find(keys[i]);
    // A plural of a known name: "Designators" where the table says "Designator", "MPNs".
    if (known == names.end() && keys[i].ends_with('s')) known = names.find(keys[i].substr(0, keys[i].size() - 1));
    // Altium's first of several makers: "Manufacturer 1", "Manufacturer Part Number 1".
    if (known == names.end() && keys[i].ends_with('1')) {
      known = names.find(keys[i].substr(0, keys[i].size() - 1));
      // Only mpn and manufacturer names take a trailing "1", so "Value 1" stays unknown.
      if (known != names.end() && known->second.role != mpn && known->second.role != manufacturer) known = names.end();
    }
    if (known == names.end()) continue;
    if (known->second.role == alternate) {
      // The user's alternate columns replace the table's.
      if (overrides.alternate_keys.empty()) header.alternates.push_back(i);
      continue;
    }
    const std::size_t role = index(known->second.role);
    // A role the user named is never filled from the table, even when the user's name was not
    // found in this row. find_header reports that case.
    if (!overrides.key[role].empty() || known->second.rank >= best_rank[role]) continue;
    best_rank[role] = known->second.rank;
    header.column[role] = i;
    if (role == index(dnp)) header.populate_column = known->second.populate;
  }
  // Table picks are claimed only after the loop. A column that lost its role to a better-ranked
  // one stays unclaimed and can still be paired as a supplier column.
  for (std::size_t role = 0; role < BOM_ROLES; ++role) {
    if (header.column[role]) claimed[*header.column[role]] = true;
  }
  for (std::size_t column : header.alternates) claimed[column] = true;
  // Sorting merges user-named and table alternates into file order.
  std::ranges::sort(header.alternates);

  // Each unclaimed "Supplier Part Number N" or "Supplier PN N" pairs with the first unclaimed
  // "Supplier N" of the same number. "supplierpartnumber2" never matches the "supplier" prefix
  // test, because its rest is not digits. A part column with no matching supplier stays unclaimed.
  for (std::size_t part = 0; part < keys.size(); ++part) {
    if (claimed[part]) continue;
    std::optional<std::string_view> number = numbered(keys[part], "supplierpartnumber");
    if (!number) number = numbered(keys[part], "supplierpn");
    if (!number) continue;
    for (std::size_t supplier = 0; supplier < keys.size(); ++supplier) {
      if (!claimed[supplier] && numbered(keys[supplier], "supplier") == number) {
        header.suppliers.push_back({supplier, part});
        claimed[supplier] = claimed[part] = true;
        break;
      }
    }
  }
  // Counts every claimed column, both columns of a supplier pair included. find_header ranks
  // candidate rows by this count.
  header.recognised = static_cast<std::size_t>(std::ranges::count(claimed, true));
  return header;
}

// "Digi-Key Electronics" gives "digikeyelectronics", which starts with "digikey".
bool says_digikey(std::string_view supplier) { return cell_word(supplier).starts_with("digikey"); }

// In a populate column only negative answers mean not fitted. Elsewhere a yes-like mark such as
// "x" or "1" does. An empty cell means fitted either way.
bool do_not_populate(std::string_view cell, bool populate_column) {
  const std::string word = cell_word(cell);
  if (populate_column) {
    return word == "no" || word == "n" || word == "false" || word == "0" || word == "dnp" || word == "dnf" ||
           word == "donotpopulate";
  }
  return word == "yes" || word == "y" || word == "true" || word == "1" || word == "x" || word == "dnp" ||
         word == "dnf" || word == "excluded" || word == "donotpopulate";
}

Placeholder part_placeholder(std::string_view cell) {
  cell = trim_white_space(cell);
  if (cell.size() > 10) return Placeholder::none;  // longer than "not fitted": a part number
  // Matching is exact after trimming and ASCII lower-casing, so "DNP " matches but "DNP part" does
  // not. The length limit counts bytes.
  const std::string word = ascii_lower(cell);
  for (std::string_view dnp : {"dnp", "dni", "dnf", "np", "not fitted"}) {
    if (word == dnp) return Placeholder::do_not_populate;
  }
  for (std::string_view none : {"nc", "n/a", "-", "\xE2\x80\x93", "\xE2\x80\x94", "none"}) {
    if (word == none) return Placeholder::no_part;
  }
  return Placeholder::none;
}
