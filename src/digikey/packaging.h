#pragma once
// Every way DigiKey sells one product: cut tape, tape and reel, Digi-Reel, tube, tray, bulk, a
// marketplace seller. Each packaging has its own part number, minimum order, stock and price breaks,
// which is what pricing a quantity needs; the Component record keeps only the first of them.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "base/money.h"
#include "base/result.h"
#include "digikey/component.h"

/// One price break of one packaging: the unit price from `qty` pieces on.
struct PriceBreak {
  uint64_t qty = 0;
  Micros unit = 0;
  bool operator==(const PriceBreak&) const = default;
};

/// One element of DigiKey's ProductVariations. Missing or odd members are absent, never zero.
struct Packaging {
  std::string digikey_pn;                   // DigiKeyProductNumber
  std::string package_type;                 // PackageType.Name: "Cut Tape (CT)", "Tape & Reel (TR)", ...
  std::optional<uint64_t> min_order;        // MinimumOrderQuantity
  std::optional<uint64_t> standard_package; // StandardPackage
  std::optional<uint64_t> stock;            // QuantityAvailableforPackageType
  std::vector<PriceBreak> breaks;           // StandardPricing, ascending by qty; bad breaks ($0 included) skipped
  std::optional<Micros> reel_fee;           // DigiReelFee, when above zero
  bool marketplace = false;                 // MarketPlace
  bool operator==(const Packaging&) const = default;
};

/// One product as a BOM line needs it: the record every face shows, and how it is sold.
struct PartOffer {
  SearchResult result;  // the look-up's answer, exactly as `part` gives it
  std::vector<Packaging> packagings;  // of result.components[0]; empty when not found
  bool operator==(const PartOffer&) const = default;
};

/// The packagings of one DigiKey product document (any JSON value), in DigiKey's order.
std::vector<Packaging> normalize_packagings(const nlohmann::json& product);

/// JSON form, for the store: members in ascending byte order, money as integer millionths.
nlohmann::json to_json(const PriceBreak& value);
nlohmann::json to_json(const Packaging& value);
nlohmann::json to_json(const PartOffer& value);
Result<PartOffer> part_offer_from_json(const nlohmann::json& value);
