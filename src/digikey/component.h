#pragma once
// The normalised records every face exchanges, and their JSON form.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "base/result.h"
#include "digikey/locale.h"

/// One quantity price break.
struct PriceTier {
  uint32_t qty = 0;
  std::string price;
  bool operator==(const PriceTier&) const = default;
};

/// One technical parameter.
struct Attribute {
  std::string name;
  std::string value;
  bool operator==(const Attribute&) const = default;
};

/// One orderable part, flattened from DigiKey's product document.
struct Component {
  std::string digikey_pn;
  std::string mpn;
  std::string manufacturer;
  std::string description;
  std::string category;
  uint64_t stock = 0;
  std::string stock_text;
  std::string popularity;
  std::string lead_time;
  std::optional<std::string> unit_price;
  std::vector<PriceTier> price_tiers;
  uint32_t min_order = 1;
  uint32_t mult = 1;
  std::string rohs;
  std::string lifecycle;
  std::optional<std::string> datasheet_url;
  std::optional<std::string> product_url;
  std::optional<std::string> image_url;
  std::optional<std::string> cad_3d_url;
  std::optional<std::string> cad_3d_format;
  std::vector<Attribute> attributes;
  bool operator==(const Component&) const = default;
};

/// The envelope of one search or part look-up answer.
struct SearchResult {
  std::vector<Component> components;
  uint64_t count = 0;
  std::string query;
  std::optional<bool> exact_match;
  /// The site, language and currency DigiKey answered in; absent for the default locale asked and answered,
  /// so such answers read exactly as before.
  std::optional<DigikeyLocale> locale;
  bool operator==(const SearchResult&) const = default;
};

nlohmann::json to_json(const PriceTier& tier);
nlohmann::json to_json(const Attribute& attribute);
nlohmann::json to_json(const Component& component);
nlohmann::json to_json(const SearchResult& result);

/// Reads a record from its object form (or the array form, fields in declared order).
Result<PriceTier> price_tier_from_json(const nlohmann::json& value);
Result<Attribute> attribute_from_json(const nlohmann::json& value);
Result<Component> component_from_json(const nlohmann::json& value);
Result<SearchResult> search_result_from_json(const nlohmann::json& value);

/// Count readers that also take numeric strings and null (see component.cc).
Result<uint64_t> lenient_u64(const nlohmann::json& value);
Result<uint32_t> lenient_u32(const nlohmann::json& value);
