#include "base/money.h"

#include <cmath>
#include <cstdio>
#include <limits>

std::optional<Micros> micros_from_json(const nlohmann::json& value) {
  constexpr uint64_t MAX_DOLLARS = MAX_MICROS / 1'000'000;
  if (value.is_number_unsigned()) {
    const uint64_t dollars = value.get<uint64_t>();
    if (dollars > MAX_DOLLARS) return std::nullopt;
    return static_cast<Micros>(dollars) * 1'000'000;
  }
  if (value.is_number_integer()) {
    const int64_t dollars = value.get<int64_t>();
    if (dollars < 0 || static_cast<uint64_t>(dollars) > MAX_DOLLARS) return std::nullopt;
    return dollars * 1'000'000;
  }
  if (!value.is_number_float()) return std::nullopt;
  const double amount = value.get<double>();
  if (!std::isfinite(amount) || amount < 0 || amount > static_cast<double>(MAX_DOLLARS)) return std::nullopt;
  // glibc prints the exact binary value rounded to nearest, ties to even: the correctly rounded
  // millionths, which multiplying by 1e6 in doubles would not always give.
  char buf[64];
  const int n = std::snprintf(buf, sizeof buf, "%.6f", amount);
  if (n <= 0 || static_cast<size_t>(n) >= sizeof buf) return std::nullopt;
  Micros micros = 0;
  for (const char* c = buf; *c; ++c)
    if (*c >= '0' && *c <= '9') micros = micros * 10 + (*c - '0');
  return micros;
}

namespace {

// The magnitude; -INT64_MIN does not fit in Micros but does here.
uint64_t magnitude(Micros amount) { return amount < 0 ? 0 - static_cast<uint64_t>(amount) : amount; }

// Dollars keep their sign before the "$" ("-$1.0000"); other currencies after the code ("EUR -1.0000").
std::string money_text(std::string_view currency, bool negative, uint64_t units, unsigned long long fraction,
                       int decimals) {
  char buf[48];
  std::snprintf(buf, sizeof buf, "%llu.%0*llu", static_cast<unsigned long long>(units), decimals, fraction);
  const char* sign = negative ? "-" : "";
  if (currency == "USD") return sign + money_label(currency) + buf;
  return money_label(currency) + sign + buf;
}

}  // namespace

std::string money_label(std::string_view currency) {
  if (currency == "USD") return "$";
  return std::string(currency) + " ";
}

std::string format_micros(Micros amount, std::string_view currency) {
  uint64_t units = magnitude(amount) / 100;  // ten-thousandths of a dollar
  const uint64_t rest = magnitude(amount) % 100;
  if (rest > 50 || (rest == 50 && units % 2 == 1)) ++units;
  return money_text(currency, amount < 0 && units, units / 10000, units % 10000, 4);
}

std::string format_unit_micros(Micros amount, std::string_view currency) {
  uint64_t fraction = magnitude(amount) % 1'000'000;
  int decimals = 6;
  while (decimals > 4 && fraction % 10 == 0) {
    fraction /= 10;
    --decimals;
  }
  return money_text(currency, amount < 0, magnitude(amount) / 1'000'000, fraction, decimals);
}

std::optional<std::string> currency_of_text(std::string_view text) {
  if (text.starts_with('$')) return "USD";
  if (text.size() < 4 || text[3] != ' ') return std::nullopt;
  for (char c : text.substr(0, 3))
    if (c < 'A' || c > 'Z') return std::nullopt;
  return std::string(text.substr(0, 3));
}

std::optional<Micros> micros_from_text(std::string_view text, int max_decimals, std::string_view currency) {
  const std::string label = money_label(currency);
  if (!text.starts_with(label)) return std::nullopt;
  text.remove_prefix(label.size());
  const size_t dot = text.find('.');
  if (text.empty() || dot == text.npos) return std::nullopt;
  const std::string_view whole = text.substr(0, dot), fraction = text.substr(dot + 1);
  const size_t decimals = fraction.size();
  if (whole.empty() || (whole.size() > 1 && whole[0] == '0')) return std::nullopt;
  if (decimals < 4 || decimals > static_cast<size_t>(max_decimals) || (decimals > 4 && fraction.back() == '0'))
    return std::nullopt;
  unsigned __int128 micros = 0;
  for (std::string_view digits : {whole, fraction})
    for (char c : digits) {
      if (c < '0' || c > '9') return std::nullopt;
      micros = micros * 10 + (c - '0');
      if (micros > std::numeric_limits<Micros>::max()) return std::nullopt;
    }
  for (size_t d = decimals; d < 6; ++d) micros *= 10;
  if (micros > std::numeric_limits<Micros>::max()) return std::nullopt;
  return static_cast<Micros>(micros);
}
