#include <cmath>
#include <cstdio>

#include "digikey/packaging.h"

std::optional<Micros> micros_from_json(const nlohmann::json& value) {
  if (value.is_number_unsigned()) {
    const uint64_t dollars = value.get<uint64_t>();
    if (dollars > 1'000'000'000'000ULL) return std::nullopt;
    return static_cast<Micros>(dollars) * 1'000'000;
  }
  if (value.is_number_integer()) {
    const int64_t dollars = value.get<int64_t>();
    if (dollars < 0 || dollars > 1'000'000'000'000LL) return std::nullopt;
    return dollars * 1'000'000;
  }
  if (!value.is_number_float()) return std::nullopt;
  const double amount = value.get<double>();
  // A trillion dollars keeps every product of a price and a quantity far from overflowing.
  if (!std::isfinite(amount) || amount < 0 || amount > 1e12) return std::nullopt;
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

std::string format_micros(Micros amount) {
  const bool negative = amount < 0;
  // Work in the magnitude; -INT64_MIN does not fit, but no sum of prices comes near it.
  uint64_t magnitude = negative ? 0 - static_cast<uint64_t>(amount) : static_cast<uint64_t>(amount);
  uint64_t units = magnitude / 100;  // ten-thousandths of a dollar
  const uint64_t rest = magnitude % 100;
  if (rest > 50 || (rest == 50 && units % 2 == 1)) ++units;
  char buf[48];
  std::snprintf(buf, sizeof buf, "%s$%llu.%04llu", negative && units ? "-" : "",
                static_cast<unsigned long long>(units / 10000), static_cast<unsigned long long>(units % 10000));
  return buf;
}
