// Real answers of every tool against the output schemas tools/list gives, with no member the
// schema does not declare; and the priced BOM cut to each detail.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "bom/priced_bom.h"
#include "bom/priced_bom_json.h"
#include "bom/substitutes_answer.h"
#include "digikey/component.h"
#include "mcp/mcp_bom_detail.h"
#include "mcp/mcp_protocol.h"
#include "mcp/mcp_summary.h"
#include "mcp/mcp_tool_call.h"
#include "mcp/mcp_tool_list.h"

using nlohmann::json;

namespace {

// Maps a JSON Schema type name onto an nlohmann predicate. "integer" accepts only integer-stored
// numbers, so 3.0 fails it, while "number" takes any number. An unrecognised name matches nothing,
// so a schema with a misspelt type fails every value.
bool has_type(const json& value, const std::string& type) {
  if (type == "object") return value.is_object();
  if (type == "array") return value.is_array();
  if (type == "string") return value.is_string();
  if (type == "boolean") return value.is_boolean();
  if (type == "null") return value.is_null();
  if (type == "integer") return value.is_number_integer();
  if (type == "number") return value.is_number();
  return false;
}

// The keywords the schemas use, checked strictly: an undeclared member is a fault even where the
// schema forgot additionalProperties, so a schema that says too little fails here.
void check(const json& value, const json& schema, const std::string& at, std::vector<std::string>& faults) {
  // "type" may be one name or an array of names, and the value passes if it has any of them.
  if (const auto t = schema.find("type"); t != schema.end()) {
    bool ok = false;
    for (const json& one : t->is_array() ? *t : json::array({*t})) ok = ok || has_type(value, one);
    // A type mismatch records one fault, with the value cut to 60 characters, and returns before
    // enum, bounds, members or items are looked at. A mistyped value therefore yields exactly one
    // fault, which the mistyped-member test counts on.
    if (!ok) return faults.push_back(at + ": " + value.dump().substr(0, 60) + " is not " + t->dump());
  }
  // Enum membership uses JSON equality, so the string "1" does not match the integer 1.
  if (const auto e = schema.find("enum"); e != schema.end() && std::find(e->begin(), e->end(), value) == e->end())
    faults.push_back(at + ": " + value.dump() + " is not one of " + e->dump());
  // Bounds are compared as JSON values and only for numbers; a non-number under a schema with a
  // minimum is left to the type check.
  if (value.is_number() && schema.contains("minimum") && value < schema["minimum"]) faults.push_back(at + ": below minimum");
  if (value.is_number() && schema.contains("maximum") && value > schema["maximum"]) faults.push_back(at + ": above maximum");
  if (value.is_object()) {
    // An object schema with no properties declares nothing, so every member of the value is
    // reported as undeclared.
    const json properties = schema.value("properties", json::object());
    for (const auto& [name, member] : value.items()) {
      if (!properties.contains(name)) {
        faults.push_back(at + "." + name + ": not declared");
        // An undeclared member is not descended into, so faults inside it are not reported on top
        // of this one.
        continue;
      }
      // Each declared member must carry a description, except a member whose schema has an items
      // schema.
      if (!properties[name].contains("description") && !properties[name].contains("items"))
        faults.push_back(at + "." + name + ": declared without a description");
      check(member, properties[name], at + "." + name, faults);
    }
    // Required names are checked after the members present, so within one object a missing
    // member's fault comes last.
    for (const json& name : schema.value("required", json::array()))
      if (!value.contains(name.get<std::string>())) faults.push_back(at + "." + name.get<std::string>() + ": missing");
  }
  // Each element is checked against the one items schema and named by its index, as in
  // $.lines[3].status.
  if (value.is_array() && schema.contains("items"))
    for (std::size_t i = 0; i < value.size(); ++i) check(value[i], schema["items"], at + "[" + std::to_string(i) + "]", faults);
}

// Finds the tool's outputSchema in the tools/list answer. An unknown name fails the test and
// returns an empty object, under which check reports every member of an object answer as
// undeclared.
json output_schema(std::string_view tool) {
  for (const json& t : mcp_tool_list())
    if (t["name"] == tool) return t["outputSchema"];
  ADD_FAILURE() << "no tool " << tool;
  return json::object();
}

// Fills every member a component has, optional ones included, so each declared field of a search
// answer is present and checked at least once.
Component full_component() {
  Component c;
  c.digikey_pn = "296-LM358DR-ND";
  c.mpn = "LM358DR";
  c.manufacturer = "Texas Instruments";
  c.description = "IC OPAMP GP 2 CIRCUIT 8SOIC";
  c.category = "Integrated Circuits (ICs) > Linear > Amplifiers";
  c.stock = 12345;
  c.stock_text = "12,345 In Stock";
  c.popularity = "high";
  c.lead_time = "6 weeks";
  c.unit_price = "$0.4200";
  c.price_tiers = {{1, "$0.4200"}, {10, "$0.38125"}};
  c.min_order = 1;
  c.mult = 1;
  c.rohs = "ROHS3 Compliant";
  c.lifecycle = "Active";
  c.datasheet_url = "https://www.ti.com/lit/ds/symlink/lm358.pdf";
  c.cad_3d_url = "https://example.test/lm358.step";
  c.cad_3d_format = "STEP";
  c.attributes = {{"Number of Circuits", "2"}};
  return c;
}

// Line n comes from source line n + 1, so numbering starts at 1. A priced line's extended 210,000
// is its order quantity 20 times its unit 10,500.
PricedLine line_at(uint64_t n, LineStatus status) {
  PricedLine line{.source = {.line = n + 1, .references = "R" + std::to_string(n), .quantity = 2, .mpn = "RC0603-" + std::to_string(n),
                             .value = "10k", .footprint = "0603", .description = "resistor", .source_lines = {n + 1}},
                  .need = 20, .part = "RC0603-" + std::to_string(n), .status = status};
  if (status == LineStatus::priced) {
    line.digikey_pn = "311-" + std::to_string(n) + "-ND";
    line.packaging = "Cut Tape (CT)";
    line.order_quantity = 20;
    line.unit = 10'500;
    line.extended = 210'000;
    line.stock = 50'000;
    line.lifecycle = "Active";
    line.lead_time = "8 weeks";
  }
  // The comma operator makes both assignments one statement, so both happen only when the status
  // matches.
  if (status == LineStatus::not_priced) line.reason = "DigiKey rate limit", line.warnings = {"DigiKey rate limit"};
  if (status == LineStatus::not_found) line.warnings = {"not found at DigiKey"};
  return line;
}

// `lines` lines, plainly priced but for one in every `every`, which needs attention in one of the
// ways a line can.
PricedBom priced_bom(uint64_t lines, uint64_t every) {
  // The one skipped row and the note give the skipped and notes members something to be checked.
  PricedBom bom{.order = {.boards = 10, .spares_percent = 5}, .skipped = {{.line = 999999, .reason = "blank"}},
                .notes = {"read as Windows-1252"}};
  for (uint64_t n = 0; n < lines; ++n) {
    const uint64_t kind = n % every == every - 1 ? (n / every) % 6 : 6;
    // Kinds 0 to 2 choose a status; kinds 3 to 5 stay priced and set a flag below.
    PricedLine line = line_at(n, kind == 0 ? LineStatus::not_found : kind == 1 ? LineStatus::no_part_number
                                  : kind == 2 ? LineStatus::not_priced : LineStatus::priced);
    if (kind == 3) line.short_of_stock = true, line.warnings = {"short of stock"};
    if (kind == 4) line.lifecycle_warning = true, line.lifecycle = "Obsolete";
    if (kind == 5) line.marketplace = true, line.stale = true;
    bom.lines.push_back(std::move(line));
  }
  // Totals are computed only once all lines, flags included, are in place.
  bom.totals = bom_totals(bom.lines, bom.order.boards);
  return bom;
}

// The optional difference lets a suggestion be checked both with and without it; extended
// 4,840,000 is 10 times the unit 484,000.
Suggestion suggestion(std::string kind, std::optional<Micros> difference) {
  return {.kind = std::move(kind), .digikey_pn = "296-LM358P-ND", .mpn = "LM358P", .manufacturer = "Texas Instruments",
          .packaging = "Tube", .order_quantity = 10, .unit = 484'000, .extended = 4'840'000, .stock = 41233,
          .lifecycle = "Active", .lead_time = "6 weeks", .difference = difference};
}

// A BOM whose lines carry everything resolving adds: alternates, an alternate used, suggestions, a note, a
// substitution; and its totals with suggestions.
PricedBom resolved_bom() {
  // With every 2, index 0 is a plain priced line, and indices 1, 3, 5 and 7 are the not-found,
  // no-part-number, not-priced and short-of-stock lines.
  PricedBom bom = priced_bom(12, 2);
  bom.lines[0].source.alternates = {"A1", "A2"};
  bom.lines[0].alternate_used = AlternateUsed{.part = "A1", .reason = "primary short of stock"};
  bom.lines[1].suggestions = std::vector<Suggestion>{suggestion("close match", std::nullopt)};
  bom.lines[3].suggestions = std::vector<Suggestion>{suggestion("Direct", -1'000), suggestion("Similar", 20'000)};
  // An empty suggestion list with a note is a different shape from an absent list, and both get
  // checked.
  bom.lines[5].suggestions = std::vector<Suggestion>{};
  bom.lines[5].suggestions_note = "not looked up: DigiKey rate limit";
  bom.lines[7].substituted = Substituted{.part = "X7", .digikey_pn = "", .mpn = "X7", .manufacturer = "", .kind = "Direct"};
  // Totals are worked out again, with the last argument set, after the lines were changed.
  bom.totals = bom_totals(bom.lines, bom.order.boards, true);
  return bom;
}

std::vector<std::string> faults_of(const json& value, const json& schema) {
  std::vector<std::string> faults;
  check(value, schema, "$", faults);
  return faults;
}

}  // namespace

TEST(McpSchemas, EveryMemberOfRealAnswersIsDeclaredAndOfItsType) {
  SearchResult found{.components = {full_component()}, .count = 120, .query = "lm358", .exact_match = true};
  Component bare = full_component();
  // Clearing these optional members checks that the schema lets a component go without them.
  bare.unit_price.reset(), bare.datasheet_url.reset(), bare.cad_3d_url.reset(), bare.cad_3d_format.reset();
  found.components.push_back(bare);
  // Health is given every member it can report, down to the quota, so any undeclared one is
  // caught.
  const json health = {{"ok", true}, {"version", "1.0.0"}, {"demo", false}, {"direct", false},
                       {"api_reachable", false}, {"api_error", "DigiKey answered 503"}, {"test_results", 3},
                       {"live_test_age_s", 40}, {"cache_size", 1}, {"cache_max", 1000}, {"cache_ttl_ms", 600000},
                       {"store", "memory"}, {"error", "x"}, {"quota", {{"calls_today", 3}, {"limit", 1000}, {"remaining", 997}, {"retry_after_s", 5}}}};
  const json bom = priced_bom_json(priced_bom(30, 2));
  SearchResult euros = found;
  euros.locale = DigikeyLocale{"DE", "de", "EUR"};
  PricedBom bom_in_euros = priced_bom(30, 2);
  bom_in_euros.currency = "EUR";
  for (PricedLine& line : bom_in_euros.lines) line.currency = "EUR";
  struct Case {
    const char* name;
    std::string_view tool;
    json answer;
  };
  // Each case is a real answer of a tool checked against that tool's own schema; the BOM appears
  // at all three details, in euros and with resolved lines.
  const std::vector<Case> cases = {
      {"a search", TOOL_SEARCH, to_json(found)},
      {"a look-up of an unknown number", TOOL_PART, to_json(SearchResult{.query = "NOPE"})},
      {"health with every member", TOOL_HEALTH, health_structured(health)},
      {"health of a backend that is down", TOOL_HEALTH, health_structured({{"ok", false}, {"error", "no backend"}})},
      {"a BOM, every line", TOOL_BOM, bom_at_detail(bom, BomDetail::all)},
      {"a BOM, lines needing attention", TOOL_BOM, bom_at_detail(bom, BomDetail::attention)},
      {"a BOM, totals only", TOOL_BOM, bom_at_detail(bom, BomDetail::summary)},
      {"a search in euros", TOOL_SEARCH, to_json(euros)},
      {"a BOM in euros", TOOL_BOM, bom_at_detail(priced_bom_json(bom_in_euros), BomDetail::all)},
      {"a BOM with alternates and suggestions", TOOL_BOM, bom_at_detail(priced_bom_json(resolved_bom()), BomDetail::all)},
      {"substitutes of a priced part", TOOL_SUBSTITUTES,
       substitutes_answer_json({.part = "LM358", .need = 10, .line = resolved_bom().lines[3]})},
      {"substitutes of a part not found, with a note", TOOL_SUBSTITUTES,
       substitutes_answer_json({.part = "NOPE", .need = 10, .line = resolved_bom().lines[5]})},
  };
  // An empty fault list is expected; on failure the faults and the case name are printed.
  for (const Case& c : cases) EXPECT_EQ(faults_of(c.answer, output_schema(c.tool)), std::vector<std::string>{}) << c.name;
}

TEST(McpSchemas, AnUndeclaredOrMistypedMemberIsCaught) {
  // Two lines, the second of which (index 1) is not found; the enum case below changes its status.
  json bom = bom_at_detail(priced_bom_json(priced_bom(2, 2)), BomDetail::all);
  struct Case {
    const char* name;
    json::json_pointer at;
    json value;
    const char* fault;
  };
  for (const Case& c : std::vector<Case>{{"a new line member", json::json_pointer("/lines/0/colour"), "red", "$.lines[0].colour: not declared"},
                                         {"a count as text", json::json_pointer("/totals/short"), "1", "$.totals.short: \"1\" is not \"integer\""},
                                         {"an unknown status", json::json_pointer("/lines/1/status"), "maybe", "$.lines[1].status: \"maybe\" is not one of"}}) {
    json changed = bom;
    // Assigning through a JSON pointer creates the member if absent, so the first case adds a
    // member while the others replace one.
    changed[c.at] = c.value;
    auto faults = faults_of(changed, output_schema(TOOL_BOM));
    ASSERT_EQ(faults.size(), 1u) << c.name;
    // rfind at position 0 tests that the fault starts with the expected text, since the enum fault
    // goes on to list the allowed values.
    EXPECT_EQ(faults[0].rfind(c.fault, 0), 0u) << faults[0];
  }
}

TEST(McpBomDetail, KeepsTheLinesEachDetailAsksFor) {
  const json bom = priced_bom_json(priced_bom(12, 2));  // 6 lines need attention, one of each kind
  struct Case {
    const char* name;
    BomDetail detail;
    std::vector<uint64_t> lines;
    uint64_t omitted;
    std::size_t skipped;
  };
  // Attention keeps the six even lines and omits the other six, and all keeps every line. Summary
  // keeps no lines, omits all 12 and drops the skipped row.
  for (const Case& c : std::vector<Case>{{"attention", BomDetail::attention, {2, 4, 6, 8, 10, 12}, 6, 1},
                                         {"all", BomDetail::all, {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12}, 0, 1},
                                         {"summary", BomDetail::summary, {}, 12, 0}}) {
    json cut = bom_at_detail(bom, c.detail);
    std::vector<uint64_t> lines;
    // On the non-const cut, operator[] yields null for an absent member, which iterates as empty
    // and has size 0, so absent and empty lists both pass.
    for (const json& line : cut["lines"]) lines.push_back(line["line"]);
    EXPECT_EQ(lines, c.lines) << c.name;
    EXPECT_EQ(cut["lines_omitted"], c.omitted) << c.name;
    EXPECT_EQ(cut["skipped"].size(), c.skipped) << c.name;
    // Totals stay those of the whole BOM at every detail.
    EXPECT_EQ(cut["totals"], bom["totals"]) << c.name;
  }
  // Summary reports how many skipped rows it left out instead of listing them.
  EXPECT_EQ(bom_at_detail(bom, BomDetail::summary)["skipped_omitted"], 1);
}

TEST(McpBomDetail, AThousandLinesWithTenToLookAtAnswerUnder64KiB) {
  McpTools tools;
  // The stub ignores its arguments and answers with 1000 lines, every hundredth of them (ten in
  // all) needing attention, so the CSV sent below only has to be accepted.
  tools.bom = [](const json&, const BomProgress&, const std::function<bool()>&) -> Result<McpAnswer> {
    return McpAnswer{priced_bom_json(priced_bom(1000, 100)), ""};
  };
  McpSession session{.stateless = true};
  auto answer_bytes = [&](json arguments) {
    json call = {{"jsonrpc", "2.0"}, {"id", 1}, {"method", "tools/call"},
                 {"params", {{"name", "price_bom"}, {"arguments", std::move(arguments)}}}};
    McpOutcome outcome = handle_mcp_json(session, tools, call);
    // The outcome must hold a McpCall, since std::get throws otherwise. It runs with a progress
    // sink that drops updates and a cancel check that never asks to stop.
    json reply = std::get<McpCall>(outcome).run([](const json&) {}, [] { return false; });
    EXPECT_FALSE(reply["result"].contains("isError")) << reply;
    // The second content item must be the text of the structured answer itself.
    EXPECT_EQ(reply["result"]["content"][1]["text"], mcp_text(reply["result"]["structuredContent"]));
    // The size measured is that of the whole reply as text, envelope included.
    return mcp_text(reply).size();
  };
  const json csv = {{"csv", "MPN,Qty\nX,1\n"}};
  const std::size_t compact = answer_bytes(csv);
  // The same call with detail "all" gives the full answer to compare against.
  const std::size_t whole = answer_bytes({{"csv", "MPN,Qty\nX,1\n"}, {"detail", "all"}});
  std::cout << "1,000-line BOM, 10 to look at: " << compact << " bytes by default, " << whole << " with all\n";
  EXPECT_LT(compact, 64u * 1024);
  // The full answer must be more than ten times the size of the default one.
  EXPECT_GT(whole, 10 * compact);
}
