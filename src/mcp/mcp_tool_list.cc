#include "mcp/mcp_tool_list.h"

#include <string>

using nlohmann::json;

namespace {

// One part, exactly as the service writes it (to_json of Component): every member always there,
// the URLs and the unit price null when DigiKey gives none, the 3D model only when it has one.
constexpr std::string_view COMPONENT_SCHEMA = R"schema({
  "type": "object",
  "properties": {
    "digikey_pn": {"type": "string", "description": "DigiKey part number of the packaging shown"},
    "mpn": {"type": "string", "description": "Manufacturer part number"},
    "manufacturer": {"type": "string"},
    "description": {"type": "string"},
    "category": {"type": "string"},
    "stock": {"type": "integer", "minimum": 0, "description": "Units DigiKey has in stock"},
    "stock_text": {"type": "string"},
    "popularity": {"type": "string"},
    "lead_time": {"type": "string", "description": "Manufacturer lead time, e.g. \"8 weeks\"; may be empty"},
    "unit_price": {"type": ["string", "null"], "description": "US dollars for one unit at the smallest break, e.g. \"$0.4200\""},
    "price_tiers": {
      "type": "array",
      "items": {
        "type": "object",
        "properties": {
          "qty": {"type": "integer", "minimum": 0, "description": "Break quantity"},
          "price": {"type": "string", "description": "Unit price from that quantity, in US dollars"}
        },
        "required": ["qty", "price"],
        "additionalProperties": false
      }
    },
    "min_order": {"type": "integer", "minimum": 0},
    "mult": {"type": "integer", "minimum": 0, "description": "Order in multiples of this"},
    "rohs": {"type": "string"},
    "lifecycle": {"type": "string", "description": "\"Active\", \"Not For New Designs\", \"Obsolete\", ..."},
    "datasheet_url": {"type": ["string", "null"]},
    "product_url": {"type": ["string", "null"]},
    "image_url": {"type": ["string", "null"]},
    "cad_3d_url": {"type": "string"},
    "cad_3d_format": {"type": "string"},
    "attributes": {
      "type": "array",
      "description": "Technical parameters",
      "items": {
        "type": "object",
        "properties": {"name": {"type": "string"}, "value": {"type": "string"}},
        "required": ["name", "value"],
        "additionalProperties": false
      }
    }
  },
  "required": ["digikey_pn", "mpn", "manufacturer", "description", "category", "stock", "stock_text", "popularity",
               "lead_time", "unit_price", "price_tiers", "min_order", "mult", "rohs", "lifecycle", "datasheet_url",
               "product_url", "image_url", "attributes"],
  "additionalProperties": false
})schema";

json search_result_schema() {
  return {{"type", "object"},
          {"properties",
           {{"components", {{"type", "array"}, {"items", json::parse(COMPONENT_SCHEMA)}}},
            {"count",
             {{"type", "integer"},
              {"minimum", 0},
              {"description", "How many parts DigiKey matched in all; at most `limit` of them are in components"}}},
            {"query", {{"type", "string"}, {"description", "What was asked"}}},
            {"exact_match", {{"type", "boolean"}}}}},
          {"required", {"components", "count", "query"}},
          {"additionalProperties", false}};
}

constexpr std::string_view HEALTH_SCHEMA = R"schema({
  "type": "object",
  "properties": {
    "ok": {"type": "boolean", "description": "The backend is configured to ask DigiKey (or is the demo)"},
    "version": {"type": "string"},
    "error": {"type": "string", "description": "Why the backend is not ok"},
    "demo": {"type": "boolean", "description": "Answers come from a built-in demo catalogue, not DigiKey"},
    "direct": {"type": "boolean", "description": "No backend: this server asks DigiKey itself"},
    "api_reachable": {"type": "boolean", "description": "DigiKey answered a live test query"},
    "test_results": {"type": "integer", "minimum": 0},
    "api_error": {"type": "string", "description": "Why DigiKey did not answer the test query"},
    "live_test_age_s": {"type": "integer", "minimum": 0, "description": "Seconds since the live test ran"},
    "cache_size": {"type": "integer", "minimum": 0},
    "cache_max": {"type": "integer", "minimum": 0},
    "cache_ttl_ms": {"type": "integer", "minimum": 0},
    "store": {"type": "string"},
    "quota": {
      "type": "object",
      "description": "DigiKey's quota as its last answers stated it; each member only when known",
      "properties": {
        "calls_today": {"type": "integer", "minimum": 0},
        "limit": {"type": "integer", "minimum": 0},
        "remaining": {"type": "integer", "minimum": 0},
        "retry_after_s": {"type": "integer", "minimum": 0, "description": "Rate limited: seconds before DigiKey may be asked again"}
      },
      "required": ["calls_today"],
      "additionalProperties": false
    }
  },
  "required": ["ok"],
  "additionalProperties": false
})schema";

// The priced BOM document. Permissive beyond the members a client needs to read it: new members
// and statuses may come with the backend, and must not make a result fail validation.
constexpr std::string_view BOM_SCHEMA = R"schema({
  "type": "object",
  "properties": {
    "boards": {"type": "integer", "minimum": 1},
    "spares_percent": {"type": "integer", "minimum": 0},
    "lines": {
      "type": "array",
      "items": {
        "type": "object",
        "properties": {
          "line": {"type": "integer", "description": "Line of the BOM's first row merged into this one"},
          "source_lines": {"type": "array", "items": {"type": "integer"}, "description": "Lines of every row merged into this one: rows that name the same DigiKey product, by any cell, are one line"},
          "references": {"type": "string"},
          "quantity": {"type": "integer", "description": "Per board"},
          "need": {"type": "integer", "description": "For all boards, spares included"},
          "part": {"type": "string", "description": "The part number looked up"},
          "status": {"type": "string", "description": "\"priced\", \"not_found\", \"no_part_number\" or \"not_priced\""},
          "reason": {"type": "string", "description": "Why a line is not priced"},
          "digikey_pn": {"type": ["string", "null"], "description": "The packaging chosen; null when not priced"},
          "packaging": {"type": ["string", "null"]},
          "order_quantity": {"type": ["integer", "null"]},
          "unit_price": {"type": ["string", "null"]},
          "extended_price": {"type": ["string", "null"]},
          "stock": {"type": ["integer", "null"]},
          "warnings": {"type": "array"}
        },
        "required": ["status"]
      }
    },
    "skipped": {"type": "array", "description": "Rows that are no line (do not populate, blank, totals, or a row that did not read: unreadable true), with their line numbers and reasons"},
    "notes": {"type": "array", "items": {"type": "string"}, "description": "How the file was read, such as \"read as Windows-1252\""},
    "totals": {
      "type": "object",
      "properties": {
        "lines": {"type": "integer"},
        "priced": {"type": "integer"},
        "not_found": {"type": "integer"},
        "total": {"type": ["string", "null"], "description": "US dollars for all boards"},
        "per_board": {"type": ["string", "null"]},
        "longest_lead_time": {"type": ["string", "null"]}
      }
    }
  },
  "required": ["lines", "totals"]
})schema";

const std::string SEARCH_DESCRIPTION =
    "Searches DigiKey's catalogue by keyword, manufacturer part number or DigiKey part number and returns the "
    "matching parts with stock, unit price, price breaks, lifecycle, lead time, datasheet and technical parameters. "
    "Use it to find candidates (\"10k 0603 resistor\", \"USB-C receptacle\", \"LM358\") or to check availability "
    "and price. Parts come in DigiKey's order of relevance; `count` is how many DigiKey matched in all, of which at "
    "most `limit` (at most 50) are returned. Prices are US dollars as text (\"$0.4200\"), null when DigiKey gives "
    "none. Answers may come from a cache up to ten minutes old; an older one given while DigiKey is unavailable is "
    "said so in the text. For one known part number, get_part is more precise.";

const std::string PART_DESCRIPTION =
    "Looks up one part by its exact DigiKey part number (\"296-STM32F103RBT6-ND\") or manufacturer part number "
    "(\"STM32F103RBT6\") and returns it with stock, every price break, lifecycle, lead time, datasheet and technical "
    "parameters, in the same shape as search_parts. A number DigiKey does not know is not an error: the result has "
    "no components. Use search_parts for keywords or partial numbers.";

const std::string BOM_DESCRIPTION =
    "Prices a whole bill of materials at DigiKey for a number of boards. Each line is looked up, the cheapest "
    "packaging whose stock covers the need is chosen (cut tape, reel, tube...), and the answer lists for every line "
    "the DigiKey part number chosen, the order quantity, unit and extended price, stock and warnings (not found, "
    "short of stock, not active, marketplace seller, stale price), then the totals and the price per board. Give "
    "either `csv`, the text of a BOM export (KiCad, Altium, Eagle, a spreadsheet or DigiKey's own; columns are "
    "found by their header names), or `lines`, part numbers with the quantity one board needs. A line that cannot "
    "be priced (rate limit, DigiKey down) is marked not_priced with the reason instead of failing the whole BOM. "
    "Large BOMs take a while when their parts are not cached; progress notifications follow the lines priced when "
    "the request carries a progress token.";

const std::string HEALTH_DESCRIPTION =
    "Reports the health of the backend this server answers through: whether it is configured, whether DigiKey "
    "answers a live test query, the version, cache figures and DigiKey's quota (calls left today, or the wait "
    "after a rate limit). Use it when searches fail, to tell a missing configuration, an outage and a spent quota "
    "apart. Takes no arguments.";

json annotations(const char* title) {
  return {{"title", title}, {"readOnlyHint", true}, {"openWorldHint", true}};
}

json tool(std::string_view name, const char* title, const std::string& description, json input, json output) {
  return {{"name", std::string(name)},
          {"title", title},
          {"description", description},
          {"inputSchema", std::move(input)},
          {"outputSchema", std::move(output)},
          {"annotations", annotations(title)}};
}

json query_property(const char* description) {
  return {{"type", "string"}, {"minLength", 1}, {"maxLength", 1024}, {"description", description}};
}

json build_list() {
  json search_input = {
      {"type", "object"},
      {"properties",
       {{"keyword", query_property("Keyword, manufacturer part number or DigiKey part number; 1 to 1,024 bytes")},
        {"limit",
         {{"type", "integer"},
          {"minimum", 1},
          {"maximum", 50},
          {"default", 10},
          {"description", "Most parts to return"}}},
        {"in_stock_only",
         {{"type", "boolean"}, {"default", false}, {"description", "Only parts DigiKey has in stock"}}}}},
      {"required", {"keyword"}},
      {"additionalProperties", false}};
  json part_input = {
      {"type", "object"},
      {"properties",
       {{"part_number", query_property("DigiKey part number or manufacturer part number, exactly; 1 to 1,024 bytes")}}},
      {"required", {"part_number"}},
      {"additionalProperties", false}};
  json bom_line = {
      {"type", "object"},
      {"properties",
       {{"part", query_property("DigiKey or manufacturer part number")},
        {"quantity", {{"type", "integer"}, {"minimum", 1}, {"description", "How many one board needs"}}},
        {"references", {{"type", "string"}, {"description", "Reference designators, e.g. \"R1, R2\""}}}}},
      {"required", {"part", "quantity"}},
      {"additionalProperties", false}};
  json bom_input = {
      {"type", "object"},
      {"properties",
       {{"csv",
         {{"type", "string"},
          {"minLength", 1},
          {"description", "The BOM's text: CSV separated by commas, semicolons or tabs, with a header row"}}},
        {"lines",
         {{"type", "array"}, {"minItems", 1}, {"items", bom_line}, {"description", "The BOM as lines; instead of csv"}}},
        {"boards", {{"type", "integer"}, {"minimum", 1}, {"default", 1}, {"description", "Boards to build"}}},
        {"spares",
         {{"type", "integer"},
          {"minimum", 0},
          {"default", 0},
          {"description", "Spare parts to add, in percent of each line's need (rounded up)"}}}}},
      {"additionalProperties", false}};
  json health_input = {{"type", "object"}, {"additionalProperties", false}};

  return json::array({
      tool(TOOL_SEARCH, "Search DigiKey parts", SEARCH_DESCRIPTION, std::move(search_input), search_result_schema()),
      tool(TOOL_PART, "Look up a DigiKey part", PART_DESCRIPTION, std::move(part_input), search_result_schema()),
      tool(TOOL_BOM, "Price a BOM at DigiKey", BOM_DESCRIPTION, std::move(bom_input), json::parse(BOM_SCHEMA)),
      tool(TOOL_HEALTH, "Backend and DigiKey health", HEALTH_DESCRIPTION, std::move(health_input),
           json::parse(HEALTH_SCHEMA)),
  });
}

}  // namespace

const json& mcp_tool_list() {
  static const json list = build_list();
  return list;
}
