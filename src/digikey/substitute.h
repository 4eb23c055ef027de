#pragma once
// A product DigiKey names in place of another (its substitutions), or one a keyword search turned up
// for a part it does not know: a candidate to price, never a part to take unseen.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "base/result.h"

/// The kind of a close match: a keyword search's result whose part number starts with the one asked.
inline constexpr const char* CLOSE_MATCH = "close match";

struct Substitute {
  std::string kind;          // DigiKey's SubstituteType ("Direct", "Parametric Equivalent", ...), or CLOSE_MATCH
  std::string digikey_pn;    // DigiKeyProductNumber
  std::string mpn;           // ManufacturerProductNumber
  std::string manufacturer;  // Manufacturer.Name
  std::string description;
  std::string product_url;
  std::optional<uint64_t> stock;  // QuantityAvailable
  bool operator==(const Substitute&) const = default;
};

/// The substitutes in one substitutions answer (any JSON value), in DigiKey's order. Members that are
/// missing or of another type read as empty; an entry naming no part number is left out.
std::vector<Substitute> normalize_substitutes(const nlohmann::json& answer);

/// The part number to look a substitute up by: DigiKey's when given, else the manufacturer's.
const std::string& substitute_part(const Substitute& substitute);

/// JSON form, for the store: members in ascending byte order.
nlohmann::json to_json(const Substitute& value);
nlohmann::json substitutes_json(const std::vector<Substitute>& values);
Result<std::vector<Substitute>> substitutes_from_json(const nlohmann::json& value);
