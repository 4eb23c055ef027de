#include "demo/demo_catalogue.h"

#include <algorithm>
#include <optional>

#include "demo_catalogue_json.h"
#include "base/json_members.h"
#include "base/json_text.h"
#include "digikey/normalize.h"
#include "base/utf8.h"

using nlohmann::json;

namespace {

constexpr uint32_t MAX_LIMIT = 50;

// The text at a JSON Pointer, lower-cased; nothing when it is absent or not a string.
std::optional<std::string> lower_text_at(const json& value, const char* pointer) {
  const json::json_pointer at(pointer);
  if (!value.contains(at) || !value.at(at).is_string()) return std::nullopt;
  return ascii_lower(value.at(at).get_ref<const std::string&>());
}

const json& array_member(const json& product, const char* name) {
  static const json none = json::array();
  auto it = product.find(name);
  return it != product.end() && it->is_array() ? *it : none;
}

DemoProduct index_product(json product) {
  DemoProduct p;
  if (auto mpn = lower_text_at(product, "/ManufacturerProductNumber")) p.part_numbers.push_back(*mpn);
  for (const json& variation : array_member(product, "ProductVariations"))
    if (auto pn = lower_text_at(variation, "/DigiKeyProductNumber")) p.part_numbers.push_back(*pn);

  // One field a line, so that no word matches across two fields.
  auto add = [&p](const std::optional<std::string>& field) {
    if (field) p.text += *field + '\n';
  };
  for (const auto& pn : p.part_numbers) add(pn);
  add(lower_text_at(product, "/Manufacturer/Name"));
  add(lower_text_at(product, "/Description/ProductDescription"));
  add(lower_text_at(product, "/Description/DetailedDescription"));
  for (const json& parameter : array_member(product, "Parameters")) {
    add(lower_text_at(parameter, "/ValueText"));
    add(lower_text_at(parameter, "/Value"));
  }
  auto stock = product.find("QuantityAvailable");
  p.in_stock = stock != product.end() && stock->is_number_integer() && stock->get<int64_t>() > 0;
  p.product = std::move(product);
  return p;
}

std::vector<std::string> words(std::string_view text) {
  std::vector<std::string> out;
  size_t at = 0;
  while (at < text.size()) {
    size_t end = text.find_first_of(" \t\r\n", at);
    if (end == std::string_view::npos) end = text.size();
    if (end > at) out.push_back(ascii_lower(text.substr(at, end - at)));
    at = end + 1;
  }
  return out;
}

// 0: a part number is the query; 1: one starts with it; 2: the words are found elsewhere.
int rank(const DemoProduct& p, const std::string& query) {
  int best = 2;
  for (const auto& pn : p.part_numbers) {
    if (pn == query) return 0;
    if (pn.starts_with(query)) best = 1;
  }
  return best;
}

// A part look-up: the trimmed part number and the product it names, if any.
struct Found {
  std::string query;
  const DemoProduct* product = nullptr;
};

Result<Found> find_product(const DemoCatalogue& catalogue, const std::string& part_number) {
  Found found{std::string(trim_white_space(part_number))};
  if (found.query.empty()) return std::unexpected("partNumber is required");
  const std::string wanted = ascii_lower(found.query);
  for (const DemoProduct& p : catalogue.products)
    if (std::ranges::find(p.part_numbers, wanted) != p.part_numbers.end()) {
      found.product = &p;
      break;
    }
  return found;
}

SearchResult lookup_result(Found found) {
  if (!found.product) return {.components = {}, .count = 0, .query = std::move(found.query), .exact_match = false};
  return {.components = {normalize_product(found.product->product)}, .count = 1, .query = std::move(found.query),
          .exact_match = true};
}

}  // namespace

Result<DemoCatalogue> parse_demo_catalogue(std::string_view text) {
  auto doc = parse_json_text(text);
  if (!doc) return std::unexpected(doc.error());
  auto products = doc->is_object() ? doc->find("Products") : doc->end();
  if (products == doc->end() || !products->is_array()) return std::unexpected("no \"Products\" array");
  DemoCatalogue catalogue;
  for (size_t i = 0; i < products->size(); ++i) {
    if (!(*products)[i].is_object()) return std::unexpected("product " + std::to_string(i) + " is not an object");
    catalogue.products.push_back(index_product(std::move((*products)[i])));
  }
  // {"MPN": [{"SubstituteType": "Direct", "ManufacturerProductNumber": "..."}, ...], ...}
  if (auto substitutions = doc->find("Substitutions"); substitutions != doc->end() && substitutions->is_object()) {
    for (const auto& [mpn, entries] : substitutions->items()) {
      if (!entries.is_array()) return std::unexpected("the substitutions of " + mpn + " are not an array");
      auto& listed = catalogue.substitutions[ascii_lower(mpn)];
      for (const json& entry : entries)
        listed.push_back({string_member(entry, "SubstituteType"), string_member(entry, "ManufacturerProductNumber")});
    }
  }
  return catalogue;
}

Result<DemoCatalogue> builtin_demo_catalogue() { return parse_demo_catalogue(demo_catalogue_json); }

Result<SearchResult> demo_keyword_search(const DemoCatalogue& catalogue, const std::string& keyword, uint32_t limit,
                                         bool in_stock_only) {
  std::string query(trim_white_space(keyword));
  if (query.empty()) return std::unexpected("keyword is required");
  const std::vector<std::string> wanted = words(query);
  const std::string lower_query = ascii_lower(query);

  std::vector<std::pair<int, const DemoProduct*>> matches;
  for (const DemoProduct& p : catalogue.products) {
    if (in_stock_only && !p.in_stock) continue;
    bool all = std::ranges::all_of(wanted, [&](const std::string& w) { return p.text.find(w) != std::string::npos; });
    if (all) matches.emplace_back(rank(p, lower_query), &p);
  }
  std::ranges::stable_sort(matches, {}, &std::pair<int, const DemoProduct*>::first);

  SearchResult result{.count = matches.size(), .query = std::move(query)};
  const size_t shown = std::min<size_t>(matches.size(), std::clamp<uint32_t>(limit, 1, MAX_LIMIT));
  for (size_t i = 0; i < shown; ++i) result.components.push_back(normalize_product(matches[i].second->product));
  return result;
}

Result<SearchResult> demo_part_lookup(const DemoCatalogue& catalogue, const std::string& part_number) {
  auto found = find_product(catalogue, part_number);
  if (!found) return std::unexpected(found.error());
  return lookup_result(std::move(*found));
}

Result<PartOffer> demo_part_offer(const DemoCatalogue& catalogue, const std::string& part_number) {
  auto found = find_product(catalogue, part_number);
  if (!found) return std::unexpected(found.error());
  std::vector<Packaging> packagings = found->product ? normalize_packagings(found->product->product)
                                                     : std::vector<Packaging>{};
  return PartOffer{.result = lookup_result(std::move(*found)), .packagings = std::move(packagings)};
}

Result<std::vector<Substitute>> demo_substitutes(const DemoCatalogue& catalogue, const std::string& part_number) {
  auto found = find_product(catalogue, part_number);
  if (!found) return std::unexpected(found.error());
  std::vector<Substitute> substitutes;
  if (!found->product) return substitutes;
  const Component product = normalize_product(found->product->product);
  auto listed = catalogue.substitutions.find(ascii_lower(product.mpn));
  if (listed == catalogue.substitutions.end()) return substitutes;
  for (const DemoSubstitute& entry : listed->second) {
    auto named = find_product(catalogue, entry.mpn);
    if (!named || !named->product) continue;
    const Component c = normalize_product(named->product->product);
    substitutes.push_back({.kind = entry.kind, .digikey_pn = c.digikey_pn, .mpn = c.mpn,
                           .manufacturer = c.manufacturer, .description = c.description,
                           .product_url = c.product_url.value_or(""), .stock = c.stock});
  }
  return substitutes;
}

uint64_t demo_test_count(const DemoCatalogue& catalogue) {
  auto result = demo_keyword_search(catalogue, "resistor", 1, false);
  return result ? result->count : 0;
}
