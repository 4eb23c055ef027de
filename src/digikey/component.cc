/*
 * Converts the component search types to and from JSON. The to_json overloads write objects. The
 * readers accept either an object keyed by field name or an array holding the fields by position.
 * check_shape checks that form first, then each field is read through Fields, stopping at the
 * first failure. Counts and quantities go through lenient_u64 and lenient_u32, which also take
 * null and decimal strings, while names, prices and URLs must be JSON strings. Errors are plain
 * text naming the field and, for a wrong type, the JSON that was found.
 */
#include "digikey/component.h"

#include <charconv>
#include <limits>

#include "base/json_members.h"

using nlohmann::json;

namespace {

json optional_text(const std::optional<std::string>& text) {
  return text ? json(*text) : json(nullptr);
}

// Each item goes through the to_json overload for its type, so the output keeps the vector's
// order.
template <class T>
json array_of(const std::vector<T>& items) {
  json out = json::array();
  for (const auto& item : items) out.push_back(to_json(item));
  return out;
}

// Reads one record field either from an object (by name) or from an array (by
// position); the array length has been checked by the caller.
struct Fields {
  // Holds a reference, so a Fields must not outlive the json it reads.
  const json& value;

  const json* find(size_t index, const char* name) const {
    // This index is not bounds-checked. check_shape has made the array length equal to the field
    // count, which is also why the locale, at index 4 beyond SearchResult's four, is looked up
    // only in objects.
    if (value.is_array()) return &value[index];
    auto it = value.find(name);
    return it == value.end() ? nullptr : &*it;
  }
};

std::string missing(const char* name) { return std::string("missing field `") + name + "`"; }

// For example, a price of 5 gives: invalid type for `price`: expected a string, got 5.
std::string wrong_type(const char* name, const char* expected, const json& got) {
  return std::string("invalid type for `") + name + "`: expected " + expected + ", got " + got.dump();
}

Result<std::string> text_field(const Fields& f, size_t index, const char* name) {
  const json* v = f.find(index, name);
  if (!v) return std::unexpected(missing(name));
  if (!v->is_string()) return std::unexpected(wrong_type(name, "a string", *v));
  return v->get<std::string>();
}

Result<std::optional<std::string>> optional_text_field(const Fields& f, size_t index, const char* name) {
  const json* v = f.find(index, name);
  // Absent and null both read as no text.
  if (!v || v->is_null()) return std::optional<std::string>{};
  if (!v->is_string()) return std::unexpected(wrong_type(name, "a string or null", *v));
  return std::optional<std::string>(v->get<std::string>());
}

template <class T, class Reader>
Result<std::vector<T>> list_field(const Fields& f, size_t index, const char* name, Reader read) {
  const json* v = f.find(index, name);
  if (!v) return std::unexpected(missing(name));
  if (!v->is_array()) return std::unexpected(wrong_type(name, "an array", *v));
  std::vector<T> out;
  out.reserve(v->size());
  // The first bad element ends the read, and its error is returned as is, without its position.
  for (const auto& element : *v) {
    auto item = read(element);
    if (!item) return std::unexpected(item.error());
    out.push_back(std::move(*item));
  }
  return out;
}

// Only presence is checked here; the reader decides about null and types, so a null stock becomes
// 0 and a null min_order 1.
template <class T, class Reader>
Result<T> lenient_field(const Fields& f, size_t index, const char* name, Reader read) {
  const json* v = f.find(index, name);
  if (!v) return std::unexpected(missing(name));
  return read(*v);
}

// Checks the object or array shape; for arrays, the element count.
Result<Ok> check_shape(const json& value, const char* record, size_t fields) {
  // Any object passes; its members are looked up by name later and unknown ones are ignored.
  if (value.is_object()) return Ok{};
  if (value.is_array()) {
    // For example, a 20-element array read as Component gives "invalid length 20, expected struct
    // Component with 21 elements"; with 22 elements it gives the fewer-elements message instead.
    if (value.size() < fields)
      return std::unexpected("invalid length " + std::to_string(value.size()) + ", expected struct " + record +
                             " with " + std::to_string(fields) + " elements");
    if (value.size() > fields)
      return std::unexpected("invalid length " + std::to_string(value.size()) +
                             ", expected fewer elements in array");
    return Ok{};
  }
  return std::unexpected(std::string("invalid type: expected struct ") + record + ", got " + value.dump());
}

// Parses an unsigned decimal: an optional single "+", then digits only.
template <class T>
Result<T> parse_unsigned(std::string_view text) {
  if (text.empty()) return std::unexpected("cannot parse integer from empty string");
  // One leading + is dropped before the digit scan, so "+12" reads 12, while "+", "++1", "-1" and
  // " 1" fail as invalid digits.
  if (text.front() == '+') text.remove_prefix(1);
  if (text.empty()) return std::unexpected("invalid digit found in string");
  for (char c : text)
    if (c < '0' || c > '9') return std::unexpected("invalid digit found in string");
  T out = 0;
  // The scan leaves only digits, so from_chars can fail here only by overflow, for example
  // 4294967296 for uint32_t.
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), out);
  if (ec == std::errc::result_out_of_range) return std::unexpected("number too large to fit in target type");
  return out;
}

}  // namespace

json to_json(const PriceTier& tier) { return {{"qty", tier.qty}, {"price", tier.price}}; }

json to_json(const Attribute& attribute) { return {{"name", attribute.name}, {"value", attribute.value}}; }

// Absent text fields are written as null, except the two CAD fields, which are left out.
// component_from_json accepts either form.
json to_json(const Component& c) {
  json out = {
      {"digikey_pn", c.digikey_pn},
      {"mpn", c.mpn},
      {"manufacturer", c.manufacturer},
      {"description", c.description},
      {"category", c.category},
      {"stock", c.stock},
      {"stock_text", c.stock_text},
      {"popularity", c.popularity},
      {"lead_time", c.lead_time},
      {"unit_price", optional_text(c.unit_price)},
      {"price_tiers", array_of(c.price_tiers)},
      {"min_order", c.min_order},
      {"mult", c.mult},
      {"rohs", c.rohs},
      {"lifecycle", c.lifecycle},
      {"datasheet_url", optional_text(c.datasheet_url)},
      {"product_url", optional_text(c.product_url)},
      {"image_url", optional_text(c.image_url)},
      {"attributes", array_of(c.attributes)},
  };
  if (c.cad_3d_url) out["cad_3d_url"] = *c.cad_3d_url;
  if (c.cad_3d_format) out["cad_3d_format"] = *c.cad_3d_format;
  return out;
}

// exact_match and locale are likewise left out when unset.
json to_json(const SearchResult& r) {
  json out = {{"components", array_of(r.components)}, {"count", r.count}, {"query", r.query}};
  if (r.exact_match) out["exact_match"] = *r.exact_match;
  if (r.locale) out["locale"] = to_json(*r.locale);
  return out;
}

// Null reads as 0. In a string, every comma is removed before parsing, so "1,234" gives 1234 and
// ",5" gives 5. Other JSON types are refused.
Result<uint64_t> lenient_u64(const json& v) {
  if (v.is_null()) return 0;
  if (v.is_number()) {
    if (auto n = non_negative_integer(v)) return *n;
    return std::unexpected("not u64");
  }
  if (v.is_string()) {
    std::string digits;
    for (char c : v.get_ref<const std::string&>())
      if (c != ',') digits += c;
    return parse_unsigned<uint64_t>(digits);
  }
  return std::unexpected("expected u64, got " + v.dump());
}

Result<uint32_t> lenient_u32(const json& v) {
  // Null reads as 1 here, not 0, and strings keep their commas, so "1,000" fails as an invalid
  // digit.
  if (v.is_null()) return 1;
  if (v.is_number()) {
    if (auto n = non_negative_integer(v)) return static_cast<uint32_t>(*n);
    return std::unexpected("not u32");
  }
  if (v.is_string()) return parse_unsigned<uint32_t>(v.get_ref<const std::string&>());
  return std::unexpected("expected u32, got " + v.dump());
}

// The readers below list the fields in declared order; the index is the
// position in the array form.
#define TRY_FIELD(target, expr)                      \
  do {                                               \
    auto r_ = (expr);                                \
    if (!r_) return std::unexpected(r_.error());     \
    target = std::move(*r_);                         \
  } while (0)

// The array form is [qty, price].
Result<PriceTier> price_tier_from_json(const json& value) {
  if (auto shape = check_shape(value, "PriceTier", 2); !shape) return std::unexpected(shape.error());
  Fields f{value};
  PriceTier t;
  TRY_FIELD(t.qty, lenient_field<uint32_t>(f, 0, "qty", lenient_u32));
  TRY_FIELD(t.price, text_field(f, 1, "price"));
  return t;
}

Result<Attribute> attribute_from_json(const json& value) {
  if (auto shape = check_shape(value, "Attribute", 2); !shape) return std::unexpected(shape.error());
  Fields f{value};
  Attribute a;
  TRY_FIELD(a.name, text_field(f, 0, "name"));
  TRY_FIELD(a.value, text_field(f, 1, "value"));
  return a;
}

Result<Component> component_from_json(const json& value) {
  // Indices 0 to 20 fix the array layout, and 21 fixes its length. Adding a field means shifting
  // the later indices and raising the count together.
  if (auto shape = check_shape(value, "Component", 21); !shape) return std::unexpected(shape.error());
  Fields f{value};
  Component c;
  TRY_FIELD(c.digikey_pn, text_field(f, 0, "digikey_pn"));
  TRY_FIELD(c.mpn, text_field(f, 1, "mpn"));
  TRY_FIELD(c.manufacturer, text_field(f, 2, "manufacturer"));
  TRY_FIELD(c.description, text_field(f, 3, "description"));
  TRY_FIELD(c.category, text_field(f, 4, "category"));
  TRY_FIELD(c.stock, lenient_field<uint64_t>(f, 5, "stock", lenient_u64));
  TRY_FIELD(c.stock_text, text_field(f, 6, "stock_text"));
  TRY_FIELD(c.popularity, text_field(f, 7, "popularity"));
  TRY_FIELD(c.lead_time, text_field(f, 8, "lead_time"));
  TRY_FIELD(c.unit_price, optional_text_field(f, 9, "unit_price"));
  TRY_FIELD(c.price_tiers, list_field<PriceTier>(f, 10, "price_tiers", price_tier_from_json));
  TRY_FIELD(c.min_order, lenient_field<uint32_t>(f, 11, "min_order", lenient_u32));
  TRY_FIELD(c.mult, lenient_field<uint32_t>(f, 12, "mult", lenient_u32));
  TRY_FIELD(c.rohs, text_field(f, 13, "rohs"));
  TRY_FIELD(c.lifecycle, text_field(f, 14, "lifecycle"));
  TRY_FIELD(c.datasheet_url, optional_text_field(f, 15, "datasheet_url"));
  TRY_FIELD(c.product_url, optional_text_field(f, 16, "product_url"));
  TRY_FIELD(c.image_url, optional_text_field(f, 17, "image_url"));
  TRY_FIELD(c.cad_3d_url, optional_text_field(f, 18, "cad_3d_url"));
  TRY_FIELD(c.cad_3d_format, optional_text_field(f, 19, "cad_3d_format"));
  TRY_FIELD(c.attributes, list_field<Attribute>(f, 20, "attributes", attribute_from_json));
  return c;
}

Result<SearchResult> search_result_from_json(const json& value) {
  if (auto shape = check_shape(value, "SearchResult", 4); !shape) return std::unexpected(shape.error());
  Fields f{value};
  SearchResult r;
  TRY_FIELD(r.components, list_field<Component>(f, 0, "components", component_from_json));
  // count skips the lenient readers. A missing member gives the missing-field error, and anything
  // non_negative_integer refuses gives a wrong-type error.
  const json* count = f.find(1, "count");
  if (!count) return std::unexpected(missing("count"));
  auto n = non_negative_integer(*count);
  if (!n) return std::unexpected(wrong_type("count", "a non-negative integer", *count));
  r.count = *n;
  TRY_FIELD(r.query, text_field(f, 2, "query"));
  const json* exact = f.find(3, "exact_match");
  // Null is treated like an absent member.
  if (exact && !exact->is_null()) {
    if (!exact->is_boolean()) return std::unexpected(wrong_type("exact_match", "a boolean or null", *exact));
    r.exact_match = exact->get<bool>();
  }
  // The array form predates the locale and keeps its four fields.
  if (const json* locale = value.is_object() ? f.find(4, "locale") : nullptr; locale && !locale->is_null()) {
    // A locale error is returned exactly as locale_from_json gives it.
    auto read = locale_from_json(*locale);
    if (!read) return std::unexpected(read.error());
    r.locale = std::move(*read);
  }
  return r;
}
