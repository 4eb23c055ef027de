#include "digikey/normalize.h"

#include <charconv>
#include <cmath>
#include <cstdio>
#include <optional>
#include <string_view>

#include "base/json_members.h"
#include "base/money.h"
#include "base/utf8.h"

using nlohmann::json;

namespace {

const json* at(const json& value, const json::json_pointer& path) {
  return value.contains(path) ? &value.at(path) : nullptr;
}

const std::string* text(const json* value) {
  return value && value->is_string() ? value->get_ptr<const std::string*>() : nullptr;
}

std::string text_or_empty(const json* value) {
  const std::string* s = text(value);
  return s ? *s : std::string();
}

std::optional<std::string> non_empty_text(const json* value) {
  const std::string* s = text(value);
  if (!s || s->empty()) return std::nullopt;
  return *s;
}

std::optional<uint64_t> count(const json* value) { return value ? non_negative_integer(*value) : std::nullopt; }

std::optional<double> number(const json* value) {
  if (!value || !value->is_number()) return std::nullopt;
  double d = value->get<double>();
  return std::isfinite(d) ? std::optional(d) : std::nullopt;
}

bool contains(std::string_view haystack, std::string_view needle) { return haystack.find(needle) != haystack.npos; }

// ascii_lower is enough here: every text compared against is ASCII, and no non-ASCII
// letter lower-cases to an ASCII one that occurs in it.
const char* cad_format(std::string_view url) {
  std::string lower = ascii_lower(url);
  if (contains(lower, ".step") || contains(lower, ".stp")) return "step";
  if (contains(lower, ".iges") || contains(lower, ".igs")) return "iges";
  if (contains(lower, ".stl")) return "stl";
  if (contains(lower, ".zip")) return "zip";
  return "step";
}

void find_cad_model(const json& product, Component& out) {
  const json* links = find_member(product, "MediaLinks");
  if (!links || !links->is_array()) return;
  for (const json& link : *links) {
    const std::string* url = text(find_member(link, "Url"));
    if (!url || url->empty()) continue;
    std::string type = ascii_lower(text_or_empty(find_member(link, "MediaType")));
    if (contains(type, "3d model") || type == "3d" || contains(type, "cad") || type == "design files") {
      out.cad_3d_url = *url;
      out.cad_3d_format = cad_format(*url);
      return;
    }
  }
}

std::vector<PriceTier> price_tiers(const json* pricing, std::string_view currency) {
  std::vector<PriceTier> out;
  if (!pricing || !pricing->is_array()) return out;
  for (const json& tier : *pricing) {
    auto qty = count(find_member(tier, "BreakQuantity"));
    auto price = number(find_member(tier, "UnitPrice"));
    if (qty && price) out.push_back({static_cast<uint32_t>(*qty), format_price(*price, currency)});
  }
  return out;
}

std::vector<Attribute> attributes(const json* parameters) {
  std::vector<Attribute> out;
  if (!parameters || !parameters->is_array()) return out;
  for (const json& parameter : *parameters) {
    const json* name = find_member(parameter, "ParameterText");
    if (!name) name = find_member(parameter, "Parameter");
    const json* value = find_member(parameter, "ValueText");
    if (!value) value = find_member(parameter, "Value");
    if (text(name) && text(value)) out.push_back({*text(name), *text(value)});
  }
  return out;
}

}  // namespace

std::string format_price(double amount, std::string_view currency) {
  // glibc prints the exact binary value rounded in the current mode (nearest, ties to even);
  // DBL_MAX needs 309 integer digits.
  char buf[400];
  int n = std::snprintf(buf, sizeof buf, "%.4f", amount);
  std::string digits(buf, n > 0 ? static_cast<size_t>(n) : 0);
  if (digits.starts_with('-') && digits.find_first_not_of("0.", 1) == std::string::npos) digits.erase(0, 1);
  return money_label(currency) + digits;
}

std::string group_thousands(uint64_t n) {
  std::string digits = std::to_string(n);
  std::string out;
  out.reserve(digits.size() + digits.size() / 3);
  for (size_t i = 0; i < digits.size(); ++i) {
    if (i > 0 && (digits.size() - i) % 3 == 0) out += ',';
    out += digits[i];
  }
  return out;
}

std::string lead_time_text(const json& weeks) {
  if (auto n = count(&weeks)) return std::to_string(*n) + " weeks";
  const std::string* s = text(&weeks);
  if (!s) return "";
  uint64_t n = 0;
  auto [end, ec] = std::from_chars(s->data(), s->data() + s->size(), n);
  if (ec != std::errc() || end == s->data()) return "";
  std::string_view rest(end, s->data() + s->size() - end);
  if (!rest.empty()) {
    size_t word = rest.find_first_not_of(" \t\n\r\f\v");
    if (word == 0 || word == rest.npos || ascii_lower(rest.substr(word)) != "weeks") return "";
  }
  return std::to_string(n) + " weeks";
}

Component normalize_product(const json& product, std::string_view currency) {
  static const json::json_pointer MANUFACTURER("/Manufacturer/Name");
  static const json::json_pointer DESCRIPTION("/Description/ProductDescription");
  static const json::json_pointer CATEGORY("/Category/Name");
  static const json::json_pointer ROHS("/Classifications/RohsStatus");
  static const json::json_pointer STATUS("/ProductStatus/Status");

  const json* variations = find_member(product, "ProductVariations");
  const json* variation = variations && variations->is_array() && !variations->empty() ? &(*variations)[0] : nullptr;
  static const json empty = json::object();
  const json& first = variation ? *variation : empty;

  Component c;
  c.digikey_pn = text_or_empty(find_member(first, "DigiKeyProductNumber"));
  c.mpn = text_or_empty(find_member(product, "ManufacturerProductNumber"));
  c.manufacturer = text_or_empty(at(product, MANUFACTURER));
  c.description = text_or_empty(at(product, DESCRIPTION));
  c.category = text_or_empty(at(product, CATEGORY));
  c.stock = count(find_member(product, "QuantityAvailable")).value_or(0);
  c.stock_text = c.stock == 0 ? "Out of Stock" : group_thousands(c.stock) + " In Stock";
  c.popularity = c.stock >= 10000 ? "high" : c.stock >= 1000 ? "medium" : "low";
  const json* lead = find_member(product, "ManufacturerLeadWeeks");
  c.lead_time = lead ? lead_time_text(*lead) : "";
  if (auto price = number(find_member(product, "UnitPrice"))) c.unit_price = format_price(*price, currency);
  c.price_tiers = price_tiers(find_member(first, "StandardPricing"), currency);
  c.min_order = static_cast<uint32_t>(count(find_member(first, "MinimumOrderQuantity")).value_or(1));
  c.mult = 1;
  c.rohs = text_or_empty(at(product, ROHS));
  c.lifecycle = text_or_empty(at(product, STATUS));
  c.datasheet_url = non_empty_text(find_member(product, "DatasheetUrl"));
  c.product_url = non_empty_text(find_member(product, "ProductUrl"));
  c.image_url = non_empty_text(find_member(product, "PhotoUrl"));
  find_cad_model(product, c);
  c.attributes = attributes(find_member(product, "Parameters"));
  return c;
}
