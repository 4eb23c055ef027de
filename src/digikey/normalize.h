#pragma once
// Flattens DigiKey's nested product documents into Component records.
#include <cstdint>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "digikey/component.h"

/// One DigiKey product (any JSON value) as a Component, its prices labelled with `currency` (the one
/// DigiKey priced it in); missing or mistyped members give defaults.
Component normalize_product(const nlohmann::json& product, std::string_view currency = "USD");

/// The currency's label ("$", "EUR ") and the amount with four decimals, rounded half-to-even from the
/// exact binary value.
std::string format_price(double amount, std::string_view currency = "USD");

/// Digits grouped by commas in threes: 1234567 gives "1,234,567".
std::string group_thousands(uint64_t n);

/// "N weeks" for a non-negative integer N, or a string "N" or "N weeks" (any case); else "".
std::string lead_time_text(const nlohmann::json& weeks);
