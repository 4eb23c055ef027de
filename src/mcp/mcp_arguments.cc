/*
 * Checks the JSON arguments of the MCP tools search_parts, find_substitutes, get_part, price_bom
 * and backend_health, and turns them into typed values or into one error message. Each entry point
 * first refuses any member not on its list, then reads members one at a time with helpers that
 * supply a default when a member is absent. The first failure ends the call, and wrong values are
 * named by their type rather than echoed. price_bom builds a JSON request body instead: a detail
 * level, then either csv text or checked lines, then any currency and site returned by
 * locale_arguments.
 */
#include "mcp/mcp_arguments.h"

#include <initializer_list>
#include <optional>
#include <string_view>

#include "base/json_members.h"
#include "base/outside_text.h"

using nlohmann::json;

namespace {

// What a value was, for a refusal: numbers and literals as written, anything larger by its type,
// so a refusal never repeats megabytes of input.
std::string described(const json& value) {
  // For example 42 gives "42" and true gives "true", while a string of any length gives only "a
  // string".
  if (value.is_number() || value.is_boolean() || value.is_null()) return value.dump();
  if (value.is_string()) return "a string";
  if (value.is_array()) return "an array";
  return "an object";
}

std::string joined(std::initializer_list<const char*> names) {
  std::string out;
  // For example "keyword", "limit" gives "keyword, limit"; an empty list gives an empty string.
  for (const char* name : names) out += (out.empty() ? "" : ", ") + std::string(name);
  return out;
}

// Members other than `known` are refused by name: a misspelt argument would otherwise pass unseen.
Result<Ok> only_members(const json& arguments, std::string_view where, std::initializer_list<const char*> known) {
  // Anything that is not an object is refused, null included, which is described as "null".
  if (!arguments.is_object()) return std::unexpected(std::string(where) + " must be an object, got " + described(arguments));
  // The first unlisted member, in the object's iteration order, produces the error.
  for (const auto& [name, value] : arguments.items()) {
    bool listed = false;
    for (const char* k : known) listed = listed || name == k;
    if (listed) continue;
    // For example {"x":1} for backend_health gives "unknown argument 'x' in backend_health; it
    // takes no arguments".
    const std::string takes = known.size() == 0 ? "takes no arguments" : "takes " + joined(known);
    // The member name is cut to its first 64 bytes and passed through outside_text before it is
    // repeated.
    return std::unexpected("unknown argument '" + outside_text(name.substr(0, 64)) + "' in " + std::string(where) +
                           "; it " + takes);
  }
  return Ok{};
}

// An absent optional member gives an empty string; a required one must be present and non-empty.
// max_bytes counts bytes, not characters.
Result<std::string> text_member(const json& arguments, const char* name, std::size_t max_bytes, bool required) {
  const json* value = find_member(arguments, name);
  if (!value) {
    if (required) return std::unexpected(std::string(name) + " is required");
    return std::string();
  }
  if (!value->is_string()) return std::unexpected(std::string(name) + " must be a string, got " + described(*value));
  const auto& text = value->get_ref<const std::string&>();
  if (required && text.empty()) return std::unexpected(std::string(name) + " must not be empty");
  if (text.size() > max_bytes)
    return std::unexpected(std::string(name) + " must be at most " + std::to_string(max_bytes) + " bytes, got " +
                           std::to_string(text.size()));
  return text;
}

// A whole number from `min` to `max`; 7.0 counts as 7, as JSON Schema's "integer" has it.
Result<uint64_t> integer_member(const json& arguments, const char* name, uint64_t fallback, uint64_t min,
                                uint64_t max) {
  const json* value = find_member(arguments, name);
  if (!value) return fallback;
  // Fails when the value is not a non-negative whole number; the range check follows.
  auto n = non_negative_integer(*value, true);
  if (!n || *n < min || *n > max) {
    // max equal to UINT64_MAX means there is no upper bound, so the message says only "at least";
    // a limit of 0 gets "limit must be an integer from 1 to" the maximum, then ", got 0".
    const std::string range = max == UINT64_MAX ? "at least " + std::to_string(min)
                                                : "from " + std::to_string(min) + " to " + std::to_string(max);
    return std::unexpected(std::string(name) + " must be an integer " + range + ", got " + described(*value));
  }
  return *n;
}

// Absent means false; only JSON true or false is accepted, so 1 or "true" is refused.
Result<bool> flag(const json& arguments, const char* name) {
  const json* value = find_member(arguments, name);
  if (!value) return false;
  if (!value->is_boolean()) return std::unexpected(std::string(name) + " must be true or false, got " + described(*value));
  return value->get<bool>();
}

Result<json> bom_line(const json& item, std::size_t index) {
  const std::string where = "lines[" + std::to_string(index) + "]";
  // A line may hold only part, quantity and references.
  if (auto members = only_members(item, where, {"part", "quantity", "references"}); !members)
    return std::unexpected(members.error());
  // Prefixes a line's error with its place, for example "lines[2].quantity is required".
  auto prefixed = [&](const std::string& error) { return std::unexpected(where + "." + error); };
  auto part = text_member(item, "part", MCP_MAX_QUERY_BYTES, true);
  if (!part) return prefixed(part.error());
  // Checked here because integer_member would return the fallback 0 for an absent member without
  // testing it against the minimum of 1.
  if (!find_member(item, "quantity")) return prefixed("quantity is required");
  auto quantity = integer_member(item, "quantity", 0, 1, UINT64_MAX);
  if (!quantity) return prefixed(quantity.error());
  json line = {{"part", *part}, {"quantity", *quantity}};
  if (const json* references = find_member(item, "references")) {
    // references is optional and copied as the given string.
    if (!references->is_string()) return prefixed("references must be a string, got " + described(*references));
    line["references"] = *references;
  }
  return line;
}

}  // namespace

Result<SearchArguments> search_arguments(const json& arguments) {
  if (auto members = only_members(arguments, "search_parts", {"keyword", "limit", "in_stock_only", "currency", "site"});
      !members)
    return std::unexpected(members.error());
  auto keyword = text_member(arguments, "keyword", MCP_MAX_QUERY_BYTES, true);
  if (!keyword) return std::unexpected(keyword.error());
  // limit defaults to 10 when absent.
  auto limit = integer_member(arguments, "limit", 10, 1, MCP_MAX_LIMIT);
  if (!limit) return std::unexpected(limit.error());
  auto in_stock_only = flag(arguments, "in_stock_only");
  if (!in_stock_only) return std::unexpected(in_stock_only.error());
  auto locale = locale_arguments(arguments);
  if (!locale) return std::unexpected(locale.error());
  return SearchArguments{std::move(*keyword), static_cast<uint32_t>(*limit), *in_stock_only, std::move(*locale)};
}

Result<SubstitutesArguments> substitutes_arguments(const json& arguments) {
  if (auto members = only_members(arguments, "find_substitutes", {"part_number", "need"}); !members)
    return std::unexpected(members.error());
  auto part_number = text_member(arguments, "part_number", MCP_MAX_QUERY_BYTES, true);
  if (!part_number) return std::unexpected(part_number.error());
  // need defaults to 1.
  auto need = integer_member(arguments, "need", 1, 1, MCP_MAX_NEED);
  if (!need) return std::unexpected(need.error());
  return SubstitutesArguments{std::move(*part_number), *need};
}

Result<std::string> part_arguments(const json& arguments) {
  // currency and site are accepted so that they are not refused, but only the part number is
  // returned.
  if (auto members = only_members(arguments, "get_part", {"part_number", "currency", "site"}); !members)
    return std::unexpected(members.error());
  return text_member(arguments, "part_number", MCP_MAX_QUERY_BYTES, true);
}

namespace {

Result<BomDetail> detail_member(const json& arguments) {
  const json* value = find_member(arguments, "detail");
  // An absent detail means attention.
  if (!value) return BomDetail::attention;
  // A non-string detail yields nullopt and so shares the error path with an unknown name.
  auto detail = value->is_string() ? bom_detail_from_name(value->get_ref<const std::string&>()) : std::nullopt;
  if (!detail)
    return std::unexpected("detail must be \"attention\", \"all\" or \"summary\", got " +
                           (value->is_string() ? "'" + outside_text(value->get<std::string>().substr(0, 64)) + "'"
                                               : described(*value)));
  return *detail;
}

Result<json> bom_body(const json& arguments) {
  const json* csv = find_member(arguments, "csv");
  const json* lines = find_member(arguments, "lines");
  // The two null tests are equal exactly when both members or neither are present.
  if ((csv == nullptr) == (lines == nullptr)) return std::unexpected("give either csv or lines, not both or neither");
  auto boards = integer_member(arguments, "boards", 1, 1, MCP_MAX_BOARDS);
  if (!boards) return std::unexpected(boards.error());
  auto spares = integer_member(arguments, "spares", 0, 0, MCP_MAX_SPARES);
  if (!spares) return std::unexpected(spares.error());
  json body = {{"boards", *boards}, {"spares", *spares}};
  auto suggest = integer_member(arguments, "suggest", 3, 0, 10);
  if (!suggest) return std::unexpected(suggest.error());
  // Only a suggest other than the default 3 is sent in the body.
  if (*suggest != 3) body["suggest"] = *suggest;
  // A null take is treated as absent; "none" is accepted but adds nothing, so only "direct"
  // reaches the body.
  if (const json* take = find_member(arguments, "take"); take && !take->is_null()) {
    // A JSON number or other non-string never equals these strings, so it is refused and described
    // by its value or type.
    if (*take != "direct" && *take != "none")
      return std::unexpected("take must be \"direct\" or \"none\", got " + described(*take));
    if (*take == "direct") body["take"] = "direct";
  }
  // With csv present, lines was absent, so the body is returned without any lines.
  if (csv) {
    if (!csv->is_string()) return std::unexpected("csv must be a string (the BOM's text), got " + described(*csv));
    const std::size_t bytes = csv->get_ref<const std::string&>().size();
    if (bytes == 0) return std::unexpected("csv must not be empty");
    if (bytes > MCP_MAX_CSV_BYTES)
      return std::unexpected("csv must be at most " + std::to_string(MCP_MAX_CSV_BYTES) + " bytes, got " +
                             std::to_string(bytes));
    body["csv"] = *csv;
    return body;
  }
  if (!lines->is_array()) return std::unexpected("lines must be an array of {part, quantity}, got " + described(*lines));
  // An empty array is refused; lines are checked in order and the first bad one ends the call.
  if (lines->empty()) return std::unexpected("lines must not be empty");
  json read = json::array();
  for (std::size_t i = 0; i < lines->size(); ++i) {
    auto line = bom_line((*lines)[i], i);
    if (!line) return std::unexpected(line.error());
    read.push_back(std::move(*line));
  }
  body["lines"] = std::move(read);
  return body;
}

}  // namespace

Result<BomArguments> bom_arguments(const json& arguments) {
  if (auto members = only_members(arguments, "price_bom",
                                  {"csv", "lines", "boards", "spares", "detail", "suggest", "take", "currency", "site"});
      !members)
    return std::unexpected(members.error());
  // Checks run as detail, then body, then locale, so the first failing member in that order is the
  // one reported.
  auto detail = detail_member(arguments);
  if (!detail) return std::unexpected(detail.error());
  auto body = bom_body(arguments);
  if (!body) return std::unexpected(body.error());
  auto locale = locale_arguments(arguments);
  if (!locale) return std::unexpected(locale.error());
  // Only a currency or site that was actually given is added to the body.
  if (locale->currency) (*body)["currency"] = *locale->currency;
  if (locale->site) (*body)["site"] = *locale->site;
  return BomArguments{std::move(*body), *detail};
}

Result<LocaleChoice> locale_arguments(const json& arguments) {
  LocaleChoice choice;
  using Check = Result<std::string> (*)(std::string_view);
  // Each row names a member, the field it fills and the check that vets its text; the value the
  // check returns is what gets stored.
  for (auto [name, member, check] : {std::tuple<const char*, std::optional<std::string>*, Check>{
                                         "currency", &choice.currency, checked_currency},
                                     {"site", &choice.site, checked_site}}) {
    const json* value = find_member(arguments, name);
    // An absent member leaves its field empty.
    if (!value) continue;
    if (!value->is_string()) return std::unexpected(std::string(name) + " must be a string, got " + described(*value));
    auto known = check(value->get_ref<const std::string&>());
    if (!known) return std::unexpected(known.error());
    *member = std::move(*known);
  }
  return choice;
}

// With an empty list of names, any member at all is refused with "takes no arguments".
Result<Ok> no_arguments(const json& arguments) { return only_members(arguments, "backend_health", {}); }
