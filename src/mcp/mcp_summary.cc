#include "mcp/mcp_summary.h"

#include <cstdint>
#include <optional>

#include "base/json_members.h"
#include "base/outside_text.h"
#include "digikey/quota.h"

using nlohmann::json;

namespace {

// "12345" as "12,345".
std::string grouped(uint64_t n) {
  std::string digits = std::to_string(n), out;
  for (std::size_t i = 0; i < digits.size(); ++i) {
    if (i > 0 && (digits.size() - i) % 3 == 0) out += ',';
    out += digits[i];
  }
  return out;
}


std::string component_line(const json& c) {
  std::string line = string_member(c, "mpn");
  if (line.empty()) line = string_member(c, "digikey_pn");
  if (std::string maker = string_member(c, "manufacturer"); !maker.empty()) line += " (" + maker + ")";
  std::string price = string_member(c, "unit_price");
  line += " " + (price.empty() ? std::string("no price") : price);
  if (auto stock = whole_number_member(c, "stock")) line += ", " + grouped(*stock) + " in stock";
  return line;
}

constexpr std::size_t NAMED = 5;

std::string components_text(const json& result, const std::string& none) {
  const json* components = find_member(result, "components");
  const std::size_t n = components && components->is_array() ? components->size() : 0;
  const std::string query = string_member(result, "query");
  if (n == 0) return none;
  std::string text = std::to_string(n);
  bool one = n == 1;
  if (auto count = whole_number_member(result, "count"); count && *count > n) {
    text += " of " + grouped(*count);
    one = false;
  }
  text += one ? " component" : " components";
  text += " for " + query + ": ";
  for (std::size_t i = 0; i < n && i < NAMED; ++i) text += (i ? "; " : "") + component_line((*components)[i]);
  if (n > NAMED) text += "; and " + std::to_string(n - NAMED) + " more";
  return text;
}

bool has_flag(const json& value, const char* name) { return flag_member(value, name); }

}  // namespace

std::string search_summary(const json& result) {
  return components_text(result, "no components for " + string_member(result, "query"));
}

std::string part_summary(const json& result) {
  return components_text(result, "no part numbered " + string_member(result, "query") +
                                     " at DigiKey (not an error: the number is unknown)");
}

std::string substitutes_summary(const json& answer) {
  const json* list = find_member(answer, "substitutes");
  const std::size_t n = list && list->is_array() ? list->size() : 0;
  const json* need = find_member(answer, "need");
  std::string text = std::to_string(n) + (n == 1 ? " substitute for " : " substitutes for ") +
                     string_member(answer, "part") + " in stock for " + (need ? need->dump() : std::string("?"));
  if (n > 0) {
    const json& first = (*list)[0];
    text += " (first: " + string_member(first, "kind") + " " + string_member(first, "mpn") + ", " +
            string_member(first, "extended_price") + ")";
  }
  if (std::string note = string_member(answer, "note"); !note.empty()) text += "; " + note;
  return text + ". Check a candidate against its datasheet before using it";
}

std::string health_summary(const json& health) {
  std::string text = has_flag(health, "ok") ? "backend ok" : "backend not ok";
  if (std::string version = string_member(health, "version"); !version.empty()) text += " (version " + version + ")";
  if (has_flag(health, "demo")) text += "; answering from the demo catalogue";
  if (std::string error = string_member(health, "error"); !error.empty()) text += "; " + error;
  if (const json* reachable = find_member(health, "api_reachable"); reachable && reachable->is_boolean()) {
    if (reachable->get<bool>()) {
      text += "; DigiKey reachable";
      if (auto results = whole_number_member(health, "test_results"))
        text += " (test query: " + grouped(*results) + " results)";
    } else {
      text += "; DigiKey not reachable: " + string_member(health, "api_error");
    }
  }
  if (const json* quota = find_member(health, "quota"); quota && quota->is_object())
    if (auto line = quota_line(quota_from_json(*quota))) text += "; " + *line;
  return text;
}

std::string bom_summary(const json& bom) {
  const json* totals = find_member(bom, "totals");
  const json empty = json::object();
  const json& t = totals && totals->is_object() ? *totals : empty;
  const uint64_t lines = whole_number_member(t, "lines").value_or(0);
  const uint64_t priced = whole_number_member(t, "priced").value_or(0);
  const uint64_t boards = whole_number_member(bom, "boards").value_or(1);
  std::string text = std::to_string(priced) + " of " + std::to_string(lines) + " lines priced for " +
                     std::to_string(boards) + (boards == 1 ? " board" : " boards");
  if (std::string total = string_member(t, "total"); !total.empty()) {
    text += ": " + total;
    if (std::string per_board = string_member(t, "per_board"); !per_board.empty() && boards != 1)
      text += " (" + per_board + " a board)";
  }
  std::string problems;
  auto add = [&](const char* name, const char* alias, const char* words) {
    auto n = whole_number_member(t, name);
    if (!n && alias) n = whole_number_member(t, alias);
    if (n && *n > 0) problems += (problems.empty() ? "" : ", ") + std::to_string(*n) + " " + words;
  };
  add("not_found", nullptr, "not found");
  add("no_part_number", nullptr, "without a part number");
  add("not_priced", nullptr, "not priced");
  add("short", "short_of_stock", "short of stock");
  add("lifecycle", nullptr, "not active");
  add("stale", nullptr, "with a stale price");
  if (!problems.empty()) text += "; " + problems;
  return text;
}

json health_structured(const json& health) {
  json out = json::object();
  if (!health.is_object()) return out;
  for (const char* name : {"ok", "demo", "api_reachable", "direct"})
    if (const json* v = find_member(health, name); v && v->is_boolean()) out[name] = *v;
  for (const char* name : {"version", "store", "error", "api_error"})
    if (const json* v = find_member(health, name); v && v->is_string())
      out[name] = outside_text(v->get_ref<const std::string&>());
  for (const char* name : {"cache_size", "cache_max", "cache_ttl_ms", "test_results", "live_test_age_s"})
    if (auto n = whole_number_member(health, name)) out[name] = *n;
  if (const json* quota = find_member(health, "quota"); quota && quota->is_object())
    out["quota"] = quota_json(quota_from_json(*quota));
  if (!out.contains("ok")) out["ok"] = false;
  return out;
}
