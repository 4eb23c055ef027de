/*
 * Turns DigiKey substitution answers into Substitute records, and converts those records to and
 * from the store's JSON form. normalize_substitutes reads the answer leniently through find_member
 * and the typed member readers, so a wrong-typed member reads as empty and a bad entry is skipped
 * rather than failing the whole answer. to_json and substitutes_json write a {"substitutes":
 * [...]} object, and substitutes_from_json reads it back strictly: a missing array or a non-object
 * entry is an error. substitute_part picks the key a substitute is looked up by.
 */
#include "digikey/substitute.h"

#include "base/json_members.h"

using nlohmann::json;

namespace {

// A description is text in some answers and {"ProductDescription": ...} in others.
std::string description_of(const json& entry) {
  // When Description is present but not a string, its ProductDescription member is used; no
  // Description at all gives an empty string.
  const json* description = find_member(entry, "Description");
  if (description && description->is_string()) return description->get<std::string>();
  return description ? string_member(*description, "ProductDescription") : std::string();
}

}  // namespace

std::vector<Substitute> normalize_substitutes(const json& answer) {
  std::vector<Substitute> substitutes;
  const json* entries = find_member(answer, "ProductSubstitutes");
  // A ProductSubstitutes that is not an array, or an answer that is not an object (such as [1,
  // 2]), gives an empty list.
  if (!entries || !entries->is_array()) return substitutes;
  for (const json& entry : *entries) {
    // A Manufacturer that is not an object, such as the string "acme", leaves the manufacturer
    // empty.
    const json* maker = find_member(entry, "Manufacturer");
    Substitute substitute{.kind = string_member(entry, "SubstituteType"),
                          .digikey_pn = string_member(entry, "DigiKeyProductNumber"),
                          .mpn = string_member(entry, "ManufacturerProductNumber"),
                          .manufacturer = maker ? string_member(*maker, "Name") : std::string(),
                          .description = description_of(entry),
                          .product_url = string_member(entry, "ProductUrl"),
                          .stock = whole_number_member(entry, "QuantityAvailable")};
    // Entries naming neither part number are dropped, so null or 5 in the list, whose members all
    // read empty, drop out here too.
    if (substitute.digikey_pn.empty() && substitute.mpn.empty()) continue;
    substitutes.push_back(std::move(substitute));
  }
  return substitutes;
}

// Returns a reference into the argument, so the Substitute must outlive the returned string.
const std::string& substitute_part(const Substitute& substitute) {
  return substitute.digikey_pn.empty() ? substitute.mpn : substitute.digikey_pn;
}

json to_json(const Substitute& value) {
  json out = {{"description", value.description}, {"digikey_pn", value.digikey_pn},
              {"kind", value.kind},               {"manufacturer", value.manufacturer},
              {"mpn", value.mpn},                 {"product_url", value.product_url}};
  // Stock is written only when known, so an unknown stock reads back as absent rather than as 0.
  if (value.stock) out["stock"] = *value.stock;
  return out;
}

json substitutes_json(const std::vector<Substitute>& values) {
  json out = json::array();
  for (const Substitute& value : values) out.push_back(to_json(value));
  return json{{"substitutes", std::move(out)}};
}

Result<std::vector<Substitute>> substitutes_from_json(const json& value) {
  const json* entries = find_member(value, "substitutes");
  if (!entries || !entries->is_array()) return std::unexpected("no substitutes array");
  std::vector<Substitute> substitutes;
  for (const json& entry : *entries) {
    // One bad entry fails the whole read, e.g. {"substitutes": [1]}.
    if (!entry.is_object()) return std::unexpected("a substitute is not an object");
    substitutes.push_back({.kind = string_member(entry, "kind"),
                           .digikey_pn = string_member(entry, "digikey_pn"),
                           .mpn = string_member(entry, "mpn"),
                           .manufacturer = string_member(entry, "manufacturer"),
                           .description = string_member(entry, "description"),
                           .product_url = string_member(entry, "product_url"),
                           .stock = whole_number_member(entry, "stock")});
  }
  return substitutes;
}
