/*
 * Reads DigiKey's ProductVariations into Packaging records, and writes and reads those records,
 * wrapped in PartOffer, for the store. Reading from DigiKey is lenient: unusable counts become
 * absent rather than zero, bad or repeated price breaks are dropped and the rest sorted, and a
 * variation with neither a part number nor a break is left out. Reading from the store is strict:
 * to_json writes every member, null for an absent optional, and the readers require each member,
 * refuse wrong types or unordered breaks, and stop at the first error, whose message carries its
 * path, such as packagings[1]: breaks[0]: missing field `qty`.
 */
#include "digikey/packaging.h"

#include <algorithm>
#include <set>

#include "base/json_members.h"

using nlohmann::json;

namespace {

// A count DigiKey may send as a number (7.0 included) or as digits in a string ("1,000" included);
// anything else, null and a missing member reads as absent.
std::optional<uint64_t> lenient_count(const json* value) {
  // A null pointer means the member is missing. Numbers go to non_negative_integer and strings to
  // lenient_u64, while booleans, arrays, objects and null all read as absent.
  if (!value) return std::nullopt;
  if (value->is_number()) return non_negative_integer(*value, true);
  if (value->is_string()) {
    auto n = lenient_u64(*value);
    return n ? std::optional(*n) : std::nullopt;
  }
  return std::nullopt;
}

// A minimum order or package size of 0 says nothing a pricer could use.
std::optional<uint64_t> positive_count(const json* value) {
  // Zero, as a number or as "0", becomes absent, so min_order and standard_package are either
  // unknown or at least 1, which is what the store reader demands.
  auto n = lenient_count(value);
  return n && *n > 0 ? n : std::nullopt;
}

std::vector<PriceBreak> price_breaks(const json* pricing) {
  std::vector<PriceBreak> out;
  if (!pricing || !pricing->is_array()) return out;
  // Only the first break seen for each quantity is kept; a later break with the same quantity is
  // dropped even if its price differs.
  std::set<uint64_t> seen;
  for (const json& element : *pricing) {
    auto qty = lenient_count(find_member(element, "BreakQuantity"));
    const json* price = find_member(element, "UnitPrice");
    // A break with no UnitPrice, or one micros_from_json cannot read, has no unit and is skipped
    // below.
    auto unit = price ? micros_from_json(*price) : std::nullopt;
    // A break of $0 is no price: DigiKey sends it for a quantity it does not sell at.
    if (!qty || *qty == 0 || !unit || *unit == 0 || !seen.insert(*qty).second) continue;
    out.push_back({*qty, *unit});
  }
  // Breaks at 100, 1 and 10 come out as 1, 10, 100. Quantities are distinct by this point, and
  // strictly rising breaks are what breaks_field requires when the record is read back from the
  // store.
  std::ranges::stable_sort(out, {}, &PriceBreak::qty);
  return out;
}

std::optional<Packaging> packaging(const json& variation) {
  if (!variation.is_object()) return std::nullopt;
  Packaging p;
  p.digikey_pn = string_member(variation, "DigiKeyProductNumber");
  if (const json* type = find_member(variation, "PackageType")) p.package_type = string_member(*type, "Name");
  p.min_order = positive_count(find_member(variation, "MinimumOrderQuantity"));
  p.standard_package = positive_count(find_member(variation, "StandardPackage"));
  // Unlike the two counts above, a stock of 0 is kept.
  p.stock = lenient_count(find_member(variation, "QuantityAvailableforPackageType"));
  p.breaks = price_breaks(find_member(variation, "StandardPricing"));
  if (const json* fee = find_member(variation, "DigiReelFee"))
    if (auto micros = micros_from_json(*fee); micros && *micros > 0) p.reel_fee = micros;
  p.marketplace = flag_member(variation, "MarketPlace");
  // A variation with neither a part number nor a usable break is left out, for example one holding
  // only MarketPlace.
  if (p.digikey_pn.empty() && p.breaks.empty()) return std::nullopt;
  return p;
}

// The readers below refuse rather than repair: what they read was written by to_json, so anything
// else is a damaged record. Errors name the type found, never the value, which may be anything.

std::string wrong_type(const std::string& name, const char* expected, const json& got) {
  // Reports only the JSON type, for example: invalid type for `qty`: expected a positive integer,
  // got string.
  return "invalid type for `" + name + "`: expected " + expected + ", got " + got.type_name();
}

Result<const json*> member(const json& object, const char* name) {
  auto it = object.find(name);
  if (it == object.end()) return std::unexpected(std::string("missing field `") + name + "`");
  return &*it;
}

Result<Ok> check_object(const json& value, const char* record) {
  if (value.is_object()) return Ok{};
  return std::unexpected(std::string("invalid type: expected a ") + record + " object, got " + value.type_name());
}

// least is 0 or 1 in every call here; with 1, a qty of 0 fails with the positive-integer message.
Result<uint64_t> count_field(const json& object, const char* name, uint64_t least) {
  auto v = member(object, name);
  if (!v) return std::unexpected(v.error());
  auto n = non_negative_integer(**v);
  if (!n || *n < least)
    return std::unexpected(wrong_type(name, least ? "a positive integer" : "a non-negative integer", **v));
  return *n;
}

Result<std::optional<uint64_t>> optional_count_field(const json& object, const char* name, uint64_t least) {
  auto v = member(object, name);
  if (!v) return std::unexpected(v.error());
  // Null is the stored form of an absent count. Anything else must pass count_field, and its
  // message is replaced by one that also allows null.
  if ((*v)->is_null()) return std::optional<uint64_t>{};
  auto n = count_field(object, name, least);
  if (!n)
    return std::unexpected(
        wrong_type(name, least ? "a positive integer or null" : "a non-negative integer or null", **v));
  return std::optional(*n);
}

Result<Micros> micros_field(const json& object, const char* name, Micros least) {
  auto v = member(object, name);
  if (!v) return std::unexpected(v.error());
  auto n = non_negative_integer(**v);
  // The upper bound is MAX_MICROS; least is 0 or 1 at every call, so casting it to unsigned is
  // exact.
  if (!n || *n < static_cast<uint64_t>(least) || *n > static_cast<uint64_t>(MAX_MICROS))
    return std::unexpected(wrong_type(name, "whole millionths of a dollar up to a trillion dollars", **v));
  return static_cast<Micros>(*n);
}

Result<std::string> text_field(const json& object, const char* name) {
  auto v = member(object, name);
  if (!v) return std::unexpected(v.error());
  if (!(*v)->is_string()) return std::unexpected(wrong_type(name, "a string", **v));
  return (*v)->get<std::string>();
}

Result<PriceBreak> price_break_from_json(const json& value) {
  if (auto shape = check_object(value, "PriceBreak"); !shape) return std::unexpected(shape.error());
  auto qty = count_field(value, "qty", 1);
  if (!qty) return std::unexpected(qty.error());
  // A zero unit price is accepted here, though price_breaks never produces one.
  auto unit = micros_field(value, "unit", 0);
  if (!unit) return std::unexpected(unit.error());
  return PriceBreak{*qty, *unit};
}

Result<std::vector<PriceBreak>> breaks_field(const json& object) {
  auto v = member(object, "breaks");
  if (!v) return std::unexpected(v.error());
  if (!(*v)->is_array()) return std::unexpected(wrong_type("breaks", "an array", **v));
  std::vector<PriceBreak> out;
  for (const json& element : **v) {
    auto b = price_break_from_json(element);
    // out.size() equals the element's index, since each accepted element is pushed, so for
    // quantities 1, 10, 10 the error reads breaks[2]: qty not above the one before.
    if (!b) return std::unexpected("breaks[" + std::to_string(out.size()) + "]: " + b.error());
    // A pricer picks the last break at or below a quantity; that needs them in order, once each.
    if (!out.empty() && b->qty <= out.back().qty)
      return std::unexpected("breaks[" + std::to_string(out.size()) + "]: qty not above the one before");
    out.push_back(*b);
  }
  return out;
}

Result<Packaging> packaging_from_json(const json& value) {
  if (auto shape = check_object(value, "Packaging"); !shape) return std::unexpected(shape.error());
  // Members are read in a fixed order and the first failure is returned, so only one error is
  // reported per record.
  Packaging p;
  auto pn = text_field(value, "digikey_pn");
  if (!pn) return std::unexpected(pn.error());
  p.digikey_pn = std::move(*pn);
  auto type = text_field(value, "package_type");
  if (!type) return std::unexpected(type.error());
  p.package_type = std::move(*type);
  auto min_order = optional_count_field(value, "min_order", 1);
  if (!min_order) return std::unexpected(min_order.error());
  p.min_order = *min_order;
  auto standard = optional_count_field(value, "standard_package", 1);
  if (!standard) return std::unexpected(standard.error());
  p.standard_package = *standard;
  auto stock = optional_count_field(value, "stock", 0);
  if (!stock) return std::unexpected(stock.error());
  p.stock = *stock;
  auto breaks = breaks_field(value);
  if (!breaks) return std::unexpected(breaks.error());
  p.breaks = std::move(*breaks);
  auto fee = member(value, "reel_fee");
  if (!fee) return std::unexpected(fee.error());
  // Null means no fee; any other value must be at least 1, and micros_field's message is replaced
  // by one that mentions null.
  if (!(*fee)->is_null()) {
    auto micros = micros_field(value, "reel_fee", 1);
    if (!micros) return std::unexpected(wrong_type("reel_fee", "positive whole millionths of a dollar or null", **fee));
    p.reel_fee = *micros;
  }
  auto market = member(value, "marketplace");
  if (!market) return std::unexpected(market.error());
  if (!(*market)->is_boolean()) return std::unexpected(wrong_type("marketplace", "a boolean", **market));
  p.marketplace = (*market)->get<bool>();
  return p;
}

// Absent optionals are written as null rather than left out, because the readers here require each
// member to be present.
json optional_json(const auto& value) { return value ? json(*value) : json(nullptr); }

}  // namespace

std::vector<Packaging> normalize_packagings(const json& product) {
  std::vector<Packaging> out;
  const json* variations = find_member(product, "ProductVariations");
  // A missing or non-array ProductVariations gives an empty list. Unusable variations are skipped,
  // so positions in the result can differ from DigiKey's.
  if (!variations || !variations->is_array()) return out;
  for (const json& variation : *variations)
    if (auto p = packaging(variation)) out.push_back(std::move(*p));
  return out;
}

json to_json(const PriceBreak& value) { return {{"qty", value.qty}, {"unit", value.unit}}; }

json to_json(const Packaging& value) {
  json breaks = json::array();
  for (const PriceBreak& b : value.breaks) breaks.push_back(to_json(b));
  // nlohmann::json's default object type is a sorted std::map, so members come out in ascending
  // key order whatever order they are listed in.
  return {
      {"breaks", std::move(breaks)},
      {"digikey_pn", value.digikey_pn},
      {"marketplace", value.marketplace},
      {"min_order", optional_json(value.min_order)},
      {"package_type", value.package_type},
      {"reel_fee", optional_json(value.reel_fee)},
      {"standard_package", optional_json(value.standard_package)},
      {"stock", optional_json(value.stock)},
  };
}

json to_json(const PartOffer& value) {
  json packagings = json::array();
  for (const Packaging& p : value.packagings) packagings.push_back(to_json(p));
  return {{"packagings", std::move(packagings)}, {"result", to_json(value.result)}};
}

Result<PartOffer> part_offer_from_json(const json& value) {
  if (auto shape = check_object(value, "PartOffer"); !shape) return std::unexpected(shape.error());
  // The result is checked before the packagings, and each error is prefixed with result: or
  // packagings[i]: to show where it failed.
  auto result = member(value, "result");
  if (!result) return std::unexpected(result.error());
  PartOffer offer;
  auto read = search_result_from_json(**result);
  if (!read) return std::unexpected("result: " + read.error());
  offer.result = std::move(*read);
  auto packagings = member(value, "packagings");
  if (!packagings) return std::unexpected(packagings.error());
  if (!(*packagings)->is_array()) return std::unexpected(wrong_type("packagings", "an array", **packagings));
  for (const json& element : **packagings) {
    auto p = packaging_from_json(element);
    if (!p) return std::unexpected("packagings[" + std::to_string(offer.packagings.size()) + "]: " + p.error());
    offer.packagings.push_back(std::move(*p));
  }
  return offer;
}
