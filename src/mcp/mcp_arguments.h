#pragma once
// The arguments of each tool, read as strictly as their input schemas state them. A refusal is
// a sentence a model can act on: which argument, what it must be, what it was.
#include <cstddef>
#include <cstdint>
#include <string>

#include <nlohmann/json.hpp>

#include "base/result.h"
#include "digikey/locale.h"
#include "mcp/mcp_bom_detail.h"

/// Longer keywords and part numbers are refused, as the service refuses them.
inline constexpr std::size_t MCP_MAX_QUERY_BYTES = 1024;
inline constexpr uint32_t MCP_MAX_LIMIT = 50;

struct SearchArguments {
  std::string keyword;
  uint32_t limit = 10;
  bool in_stock_only = false;
  LocaleChoice locale;  // currency and site, when given
  bool operator==(const SearchArguments&) const = default;
};

Result<SearchArguments> search_arguments(const nlohmann::json& arguments);
/// The part number of get_part.
Result<std::string> part_arguments(const nlohmann::json& arguments);
/// The optional `currency` and `site` of search_parts, get_part and price_bom, checked against DigiKey's lists.
Result<LocaleChoice> locale_arguments(const nlohmann::json& arguments);
/// The service enforces these; the schemas state them.
inline constexpr uint64_t MCP_MAX_BOARDS = 1'000'000;
inline constexpr uint64_t MCP_MAX_SPARES = 1000;
inline constexpr std::size_t MCP_MAX_CSV_BYTES = 2 * 1024 * 1024;

struct BomArguments {
  /// The body of the service's bom action without "action": "boards", "spares" (defaults filled
  /// in) and either "csv" or "lines".
  nlohmann::json body;
  BomDetail detail = BomDetail::attention;
};
Result<BomArguments> bom_arguments(const nlohmann::json& arguments);
/// The most a find_substitutes question may need.
inline constexpr uint64_t MCP_MAX_NEED = 10'000'000;

struct SubstitutesArguments {
  std::string part_number;
  uint64_t need = 1;
  bool operator==(const SubstitutesArguments&) const = default;
};
Result<SubstitutesArguments> substitutes_arguments(const nlohmann::json& arguments);

/// A tool that takes none: an empty object.
Result<Ok> no_arguments(const nlohmann::json& arguments);
