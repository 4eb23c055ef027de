#pragma once
// Money as exact integer millionths of a dollar (or of whatever currency DigiKey priced in): read once
// from DigiKey's JSON numbers, summed in integers, and written back as text only here.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

/// Money in exact millionths of a dollar: DigiKey's unit prices can have five or more decimals.
using Micros = int64_t;

/// The most micros_from_json gives: a trillion dollars, which keeps every product of a price and a
/// quantity far from overflowing.
inline constexpr Micros MAX_MICROS = 1'000'000'000'000'000'000LL;

/// A dollar amount from DigiKey (a JSON number) in millionths, correctly rounded from the double;
/// nothing for a negative, non-finite or non-numeric value, or one above MAX_MICROS.
std::optional<Micros> micros_from_json(const nlohmann::json& value);

/// What stands before an amount: "$" in US dollars, else the ISO 4217 code and a space ("EUR ").
std::string money_label(std::string_view currency);

/// The label and the amount with four decimals, rounded half to even from the exact millionths:
/// extended prices and totals.
std::string format_micros(Micros amount, std::string_view currency = "USD");

/// The label and the amount exactly, with at least four and at most six decimals ("$0.00645",
/// "EUR 0.0380"): a unit price as DigiKey gives it.
std::string format_unit_micros(Micros amount, std::string_view currency = "USD");

/// The currency a money text names: "USD" for "$...", "EUR" for "EUR ..." (three capital letters and a
/// space); nothing for any other text.
std::optional<std::string> currency_of_text(std::string_view text);

/// An amount as the two writers above write it in `currency`, back in millionths: the label, then the
/// whole units without leading zeros, then four decimals, or up to `max_decimals` (4 to 6) with no
/// trailing zero past the fourth. Nothing for any other text (another currency's included), or an
/// amount past the range of Micros.
std::optional<Micros> micros_from_text(std::string_view text, int max_decimals = 4, std::string_view currency = "USD");
