#include "mcp/mcp_tool_list.h"

#include <span>
#include <string>

#include "mcp/mcp_arguments.h"

using nlohmann::json;

namespace {

// One part, exactly as the service writes it (to_json of Component): every member always there,
// the URLs and the unit price null when DigiKey gives none, the 3D model only when it has one.
constexpr std::string_view COMPONENT_SCHEMA = R"schema({
  "type": "object",
  "properties": {
    "digikey_pn": {"type": "string", "description": "DigiKey part number of the packaging shown"},
    "mpn": {"type": "string", "description": "Manufacturer part number"},
    "manufacturer": {"type": "string", "description": "Manufacturer's name"},
    "description": {"type": "string", "description": "DigiKey's product description"},
    "category": {"type": "string", "description": "DigiKey's top-level category, e.g. \"Resistors\"; may be empty"},
    "stock": {"type": "integer", "minimum": 0, "description": "Units in DigiKey's stock now"},
    "stock_text": {"type": "string", "description": "The stock as a person reads it: \"12,345 In Stock\" or \"Out of Stock\""},
    "popularity": {"type": "string", "enum": ["high", "medium", "low"], "description": "From the stock in units: high from 10,000, medium from 1,000, else low"},
    "lead_time": {"type": "string", "description": "Manufacturer lead time in weeks, e.g. \"8 weeks\"; may be empty"},
    "unit_price": {"type": ["string", "null"], "description": "A unit at the smallest break: in US dollars \"$\" and 4 to 6 decimals, e.g. \"$0.4200\", in another currency its code and a space, e.g. \"EUR 0.3912\"; null when DigiKey gives none"},
    "price_tiers": {
      "type": "array",
      "items": {
        "type": "object",
        "properties": {
          "qty": {"type": "integer", "minimum": 0, "description": "Units from which this price holds"},
          "price": {"type": "string", "description": "A unit from that quantity, as unit_price writes it"}
        },
        "required": ["qty", "price"],
        "additionalProperties": false
      }
    },
    "min_order": {"type": "integer", "minimum": 0, "description": "Fewest units DigiKey sells of this packaging"},
    "mult": {"type": "integer", "minimum": 0, "description": "Order in multiples of this many units"},
    "rohs": {"type": "string", "description": "RoHS status as DigiKey states it"},
    "lifecycle": {"type": "string", "description": "\"Active\", \"Not For New Designs\", \"Obsolete\", ..."},
    "datasheet_url": {"type": ["string", "null"], "description": "The manufacturer's datasheet; null when DigiKey gives none"},
    "product_url": {"type": ["string", "null"], "description": "DigiKey's product page; null when DigiKey gives none"},
    "image_url": {"type": ["string", "null"], "description": "A photo of the part; null when DigiKey gives none"},
    "cad_3d_url": {"type": "string", "description": "A 3D model of the part; only when DigiKey has one"},
    "cad_3d_format": {"type": "string", "description": "The 3D model's file format, e.g. \"STEP\"; only with cad_3d_url"},
    "attributes": {
      "type": "array",
      "description": "Technical parameters",
      "items": {
        "type": "object",
        "properties": {"name": {"type": "string", "description": "Parameter, e.g. \"Resistance\""}, "value": {"type": "string", "description": "Its value as DigiKey writes it, e.g. \"10 kOhms\""}},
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
              {"description", "How many parts DigiKey matched in all; components holds the first of them, as many as search_parts was asked for (get_part: the matches of the number)"}}},
            {"query", {{"type", "string"}, {"description", "What was asked"}}},
            {"exact_match",
             {{"type", "boolean"},
              {"description", "DigiKey found a part with exactly this number; only when DigiKey says"}}},
            {"locale",
             {{"type", "object"},
              {"description", "The site, language and currency DigiKey answered in; only when not its United "
                              "States site in English and US dollars. Prices are in this currency"},
              {"properties",
               {{"site", {{"type", "string"}, {"description", "DigiKey's site, e.g. \"DE\""}}},
                {"language", {{"type", "string"}, {"description", "Language of DigiKey's texts, e.g. \"de\""}}},
                {"currency", {{"type", "string"}, {"description", "ISO 4217 code of the prices, e.g. \"EUR\""}}}}},
              {"required", {"site", "language", "currency"}},
              {"additionalProperties", false}}}}},
          {"required", {"components", "count", "query"}},
          {"additionalProperties", false}};
}

constexpr std::string_view HEALTH_SCHEMA = R"schema({
  "type": "object",
  "properties": {
    "ok": {"type": "boolean", "description": "The backend is configured to ask DigiKey (or is the demo)"},
    "version": {"type": "string", "description": "The backend's version"},
    "error": {"type": "string", "description": "Why the backend is not ok"},
    "demo": {"type": "boolean", "description": "Answers come from a built-in demo catalogue, not DigiKey"},
    "direct": {"type": "boolean", "description": "No backend: this server asks DigiKey itself"},
    "api_reachable": {"type": "boolean", "description": "DigiKey answered a live test query"},
    "test_results": {"type": "integer", "minimum": 0, "description": "Parts DigiKey matched for the live test query"},
    "api_error": {"type": "string", "description": "Why DigiKey did not answer the test query"},
    "live_test_age_s": {"type": "integer", "minimum": 0, "description": "Seconds since the live test ran"},
    "cache_size": {"type": "integer", "minimum": 0, "description": "Answers the backend holds now"},
    "cache_max": {"type": "integer", "minimum": 0, "description": "Most answers the backend holds"},
    "cache_ttl_ms": {"type": "integer", "minimum": 0, "description": "Milliseconds an answer is given without asking DigiKey again"},
    "store": {"type": "string", "description": "Where the backend keeps answers: memory, SQLite or Redis"},
    "quota": {
      "type": "object",
      "description": "DigiKey's quota as its last answers stated it; each member only when known",
      "properties": {
        "calls_today": {"type": "integer", "minimum": 0, "description": "Calls made to DigiKey today"},
        "limit": {"type": "integer", "minimum": 0, "description": "Calls DigiKey allows in its window, as it last stated"},
        "remaining": {"type": "integer", "minimum": 0, "description": "Calls left in that window, as DigiKey last stated"},
        "retry_after_s": {"type": "integer", "minimum": 0, "description": "Rate limited: seconds before DigiKey may be asked again"}
      },
      "required": ["calls_today"],
      "additionalProperties": false
    }
  },
  "required": ["ok"],
  "additionalProperties": false
})schema";

// The priced BOM document, as the service writes it and bom_at_detail cuts it.
constexpr std::string_view BOM_SCHEMA = R"schema({
  "type": "object",
  "properties": {
    "boards": {"type": "integer", "minimum": 1, "maximum": 1000000, "description": "Boards priced for"},
    "currency": {"type": "string", "description": "The ISO 4217 code of every amount, the one DigiKey priced in: \"USD\" amounts read \"$0.4200\", others \"EUR 0.3912\""},
    "spares_percent": {"type": "integer", "minimum": 0, "maximum": 1000, "description": "Spares added to each line's need, in percent"},
    "lines": {
      "type": "array",
      "description": "The BOM's lines: with detail \"attention\" only those not plainly priced, with \"summary\" none",
      "items": {
        "type": "object",
        "properties": {
          "line": {"type": "integer", "minimum": 0, "description": "Line in the BOM file of the first row merged into this one"},
          "source_lines": {"type": "array", "items": {"type": "integer", "minimum": 0}, "description": "Lines in the BOM file of every row merged into this one: rows that name the same DigiKey product, by any cell, are one line"},
          "references": {"type": "string", "description": "Reference designators, e.g. \"R1, R2\"; may be empty"},
          "quantity": {"type": "integer", "minimum": 0, "description": "Units one board needs"},
          "need": {"type": "integer", "minimum": 0, "description": "Units for all boards, spares included"},
          "part": {"type": "string", "description": "The part number looked up; empty when the row names none"},
          "mpn": {"type": "string", "description": "Manufacturer part number, from DigiKey when found, else from the BOM; may be empty"},
          "manufacturer": {"type": "string", "description": "Manufacturer, from DigiKey when found, else from the BOM; may be empty"},
          "value": {"type": "string", "description": "The BOM's value cell, e.g. \"10k\"; may be empty"},
          "footprint": {"type": "string", "description": "The BOM's footprint or package cell; may be empty"},
          "description": {"type": "string", "description": "The BOM's description cell; may be empty"},
          "status": {"type": "string", "enum": ["priced", "not_found", "no_part_number", "not_priced"], "description": "priced; not_found at DigiKey; no_part_number in the row; not_priced (see reason)"},
          "reason": {"type": "string", "description": "Why a not_priced line has no price (rate limit, DigiKey unavailable, order too large); only on such lines"},
          "digikey_pn": {"type": ["string", "null"], "description": "DigiKey part number of the packaging chosen; null unless priced"},
          "packaging": {"type": ["string", "null"], "description": "The packaging chosen (cut tape, reel, tube...); null unless priced"},
          "order_quantity": {"type": ["integer", "null"], "minimum": 0, "description": "Units to order (the need, raised to the minimum order or a multiple); null unless priced"},
          "unit_price": {"type": ["string", "null"], "description": "A unit at the order quantity in the BOM's currency (\"$0.4200\", \"EUR 0.3912\"), 4 to 6 decimals; null unless priced"},
          "extended_price": {"type": ["string", "null"], "description": "The order quantity's price in the BOM's currency, 4 decimals; null unless priced"},
          "stock": {"type": ["integer", "null"], "minimum": 0, "description": "Units of the packaging chosen in DigiKey's stock now; null unless priced or unknown"},
          "lifecycle": {"type": "string", "description": "DigiKey's product status, e.g. \"Active\", \"Obsolete\"; may be empty"},
          "lead_time": {"type": "string", "description": "Manufacturer lead time in weeks, e.g. \"8 weeks\"; may be empty"},
          "short_of_stock": {"type": "boolean", "description": "DigiKey's stock does not cover the order quantity"},
          "lifecycle_warning": {"type": "boolean", "description": "The part is not active (not for new designs, obsolete, last time buy...)"},
          "marketplace": {"type": "boolean", "description": "Sold by a marketplace seller, not from DigiKey's own stock"},
          "stale": {"type": "boolean", "description": "The price comes from a stored answer older than the cache allows, given while DigiKey could not be asked"},
          "warnings": {"type": "array", "items": {"type": "string"}, "description": "What a person should check about this line, as sentences"},
          "alternates": {"type": "array", "items": {"type": "string"}, "description": "The team's approved alternates for this line, from the BOM's alternate columns"},
          "alternate_used": {
            "type": "object",
            "description": "The approved alternate this line uses instead of its primary part, and why",
            "properties": {
              "part": {"type": "string", "description": "The alternate's part number"},
              "reason": {"type": "string", "description": "Why the primary was not used, e.g. \"primary short of stock\""}
            },
            "required": ["part", "reason"],
            "additionalProperties": false
          },
          "suggestions": {
            "type": "array",
            "description": "Candidates for a line that needs attention, Active and covered by stock, priced at the line's need: DigiKey's Direct substitutes first, then its other kinds, then close matches, each by extended price. Check each against its datasheet",
            "items": {
              "type": "object",
              "properties": {
                "kind": {"type": "string", "description": "DigiKey's substitute type (\"Direct\", \"Parametric Equivalent\", ...) or \"close match\""},
                "digikey_pn": {"type": "string", "description": "DigiKey part number of the packaging chosen"},
                "mpn": {"type": "string", "description": "Manufacturer part number"},
                "manufacturer": {"type": "string", "description": "Manufacturer"},
                "packaging": {"type": "string", "description": "The packaging chosen"},
                "order_quantity": {"type": "integer", "minimum": 0, "description": "Units to order"},
                "unit_price": {"type": "string", "description": "A unit in the BOM's currency, 4 to 6 decimals"},
                "extended_price": {"type": "string", "description": "The order in the BOM's currency, 4 decimals"},
                "stock": {"type": ["integer", "null"], "minimum": 0, "description": "Units of that packaging in stock"},
                "lifecycle": {"type": "string", "description": "DigiKey's product status"},
                "lead_time": {"type": "string", "description": "Manufacturer lead time in weeks; may be empty"},
                "difference": {"type": ["string", "null"], "description": "Its extended price minus the line's, \"-$1.2000\" cheaper; null when the line has no price"}
              },
              "required": ["kind", "digikey_pn", "mpn", "manufacturer", "packaging", "order_quantity", "unit_price",
                           "extended_price", "stock", "lifecycle", "lead_time", "difference"],
              "additionalProperties": false
            }
          },
          "suggestions_note": {"type": "string", "description": "Why no candidates were looked up, e.g. \"not looked up: DigiKey rate limit\""},
          "substituted": {
            "type": "object",
            "description": "The line took a Direct substitute (take \"direct\"): the part it had",
            "properties": {
              "part": {"type": "string", "description": "The part number looked up before"},
              "digikey_pn": {"type": "string", "description": "Its DigiKey part number; may be empty"},
              "mpn": {"type": "string", "description": "Its manufacturer part number; may be empty"},
              "manufacturer": {"type": "string", "description": "Its manufacturer; may be empty"},
              "kind": {"type": "string", "description": "The kind of the substitute taken"}
            },
            "required": ["part", "digikey_pn", "mpn", "manufacturer", "kind"],
            "additionalProperties": false
          }
        },
        "required": ["line", "source_lines", "references", "quantity", "need", "part", "mpn", "manufacturer", "value",
                     "footprint", "description", "status", "digikey_pn", "packaging", "order_quantity", "unit_price",
                     "extended_price", "stock", "lifecycle", "lead_time", "short_of_stock", "lifecycle_warning",
                     "marketplace", "stale", "warnings"],
        "additionalProperties": false
      }
    },
    "lines_omitted": {"type": "integer", "minimum": 0, "description": "Lines left out of lines by the detail asked for (plainly priced ones with \"attention\", all with \"summary\"); 0 with \"all\""},
    "skipped": {
      "type": "array",
      "description": "Rows of the file that are no line (do not populate, blank, totals, or a row that did not read); empty with detail \"summary\"",
      "items": {
        "type": "object",
        "properties": {
          "line": {"type": "integer", "minimum": 0, "description": "Line in the BOM file"},
          "reason": {"type": "string", "description": "Why the row is no line"},
          "unreadable": {"type": "boolean", "description": "The row did not read (rather than being meant to be left out)"}
        },
        "required": ["line", "reason", "unreadable"],
        "additionalProperties": false
      }
    },
    "skipped_omitted": {"type": "integer", "minimum": 0, "description": "With detail \"summary\": how many skipped rows were left out"},
    "notes": {"type": "array", "items": {"type": "string"}, "description": "How the file was read, such as \"read as Windows-1252\""},
    "totals": {
      "type": "object",
      "description": "Counts over every line of the BOM, whatever the detail",
      "properties": {
        "lines": {"type": "integer", "minimum": 0, "description": "Lines in the BOM"},
        "priced": {"type": "integer", "minimum": 0, "description": "Lines priced"},
        "not_found": {"type": "integer", "minimum": 0, "description": "Lines whose part DigiKey does not know"},
        "no_part_number": {"type": "integer", "minimum": 0, "description": "Lines whose row names no part number"},
        "not_priced": {"type": "integer", "minimum": 0, "description": "Lines that could not be priced (see each line's reason)"},
        "short": {"type": "integer", "minimum": 0, "description": "Lines whose order DigiKey's stock does not cover"},
        "lifecycle": {"type": "integer", "minimum": 0, "description": "Lines whose part is not active"},
        "marketplace": {"type": "integer", "minimum": 0, "description": "Lines sold by a marketplace seller"},
        "stale": {"type": "integer", "minimum": 0, "description": "Lines priced from a stale stored answer"},
        "total": {"type": "string", "description": "All boards in the BOM's currency, lines priced only, 4 decimals"},
        "per_board": {"type": "string", "description": "A board in the BOM's currency, 4 decimals"},
        "longest_lead_time": {"type": "string", "description": "The longest manufacturer lead time of the lines, in weeks, e.g. \"12 weeks\"; may be empty"},
        "total_with_suggestions": {"type": "string", "description": "With suggestions asked for: all boards in the BOM's currency had every line with a suggestion taken its first"},
        "lines_resolved": {"type": "integer", "minimum": 0, "description": "With suggestions asked for: lines needing attention that have a suggestion"}
      },
      "required": ["lines", "priced", "not_found", "no_part_number", "not_priced", "short", "lifecycle", "marketplace",
                   "stale", "total", "per_board", "longest_lead_time"],
      "additionalProperties": false
    }
  },
  "required": ["boards", "spares_percent", "lines", "lines_omitted", "skipped", "notes", "totals"],
  "additionalProperties": false
})schema";

// The substitutes answer: the part priced at the need, and its candidates.
constexpr std::string_view SUBSTITUTES_SCHEMA = R"schema({
  "type": "object",
  "properties": {
    "part": {"type": "string", "description": "The part number asked about"},
    "need": {"type": "integer", "minimum": 1, "description": "Units needed"},
    "status": {"type": "string", "enum": ["priced", "not_found", "no_part_number", "not_priced"], "description": "The part itself at the need: priced, not_found at DigiKey, or not_priced (see reason)"},
    "reason": {"type": "string", "description": "Why the part has no price; only when status is not_priced"},
    "digikey_pn": {"type": ["string", "null"], "description": "DigiKey part number of the part's packaging chosen; null unless priced"},
    "mpn": {"type": "string", "description": "The part's manufacturer part number; may be empty"},
    "manufacturer": {"type": "string", "description": "The part's manufacturer; may be empty"},
    "lifecycle": {"type": "string", "description": "The part's product status, e.g. \"Obsolete\"; may be empty"},
    "packaging": {"type": ["string", "null"], "description": "The part's packaging chosen; null unless priced"},
    "order_quantity": {"type": ["integer", "null"], "minimum": 0, "description": "Units of the part to order; null unless priced"},
    "unit_price": {"type": ["string", "null"], "description": "US dollars a unit of the part, \"$\" and 4 to 6 decimals; null unless priced"},
    "extended_price": {"type": ["string", "null"], "description": "US dollars for the part's order, \"$\" and 4 decimals; null unless priced"},
    "stock": {"type": ["integer", "null"], "minimum": 0, "description": "Units of the part's packaging in stock; null unless priced"},
    "short_of_stock": {"type": "boolean", "description": "The part's stock does not cover the need"},
    "warnings": {"type": "array", "items": {"type": "string"}, "description": "What to check about the part itself"},
    "substitutes": {
      "type": "array",
      "description": "Candidates, Active and covered by stock, priced at the need: DigiKey's Direct substitutes first, then its other kinds, then close matches (in-stock parts whose MPN starts with a number DigiKey does not know), each kind by extended price",
      "items": {
        "type": "object",
        "properties": {
          "kind": {"type": "string", "description": "DigiKey's substitute type (\"Direct\", \"Parametric Equivalent\", ...) or \"close match\""},
          "digikey_pn": {"type": "string", "description": "DigiKey part number of the packaging chosen"},
          "mpn": {"type": "string", "description": "Manufacturer part number"},
          "manufacturer": {"type": "string", "description": "Manufacturer"},
          "packaging": {"type": "string", "description": "The packaging chosen"},
          "order_quantity": {"type": "integer", "minimum": 0, "description": "Units to order"},
          "unit_price": {"type": "string", "description": "US dollars a unit, \"$\" and 4 to 6 decimals"},
          "extended_price": {"type": "string", "description": "US dollars for the order, \"$\" and 4 decimals"},
          "stock": {"type": ["integer", "null"], "minimum": 0, "description": "Units of that packaging in stock"},
          "lifecycle": {"type": "string", "description": "DigiKey's product status"},
          "lead_time": {"type": "string", "description": "Manufacturer lead time in weeks; may be empty"},
          "difference": {"type": ["string", "null"], "description": "Its extended price minus the part's, \"-$1.2000\" cheaper; null when the part has no price"}
        },
        "required": ["kind", "digikey_pn", "mpn", "manufacturer", "packaging", "order_quantity", "unit_price",
                     "extended_price", "stock", "lifecycle", "lead_time", "difference"],
        "additionalProperties": false
      }
    },
    "note": {"type": "string", "description": "Why no candidates were looked up, e.g. \"not looked up: DigiKey rate limit\""}
  },
  "required": ["part", "need", "status", "mpn", "manufacturer", "lifecycle", "substitutes"],
  "additionalProperties": false
})schema";

const std::string SUBSTITUTES_DESCRIPTION =
    "Finds replacements for one part at a need: DigiKey's substitutes of the product (\"Direct\" ones first), or, "
    "for a part number DigiKey does not know such as a generic \"LM358\", the in-stock parts whose manufacturer "
    "part number starts with it. Each candidate is priced at the need by the same packaging rule as price_bom, and "
    "only Active candidates that stock covers are returned, with the difference from the part's own price. Use it "
    "for a part that is short, obsolete or not found; a candidate must still be checked against its datasheet.";

const std::string SEARCH_DESCRIPTION =
    "Searches DigiKey's catalogue by keyword, manufacturer part number or DigiKey part number and returns the "
    "matching parts with stock, unit price, price breaks, lifecycle, lead time, datasheet and technical parameters. "
    "Use it to find candidates (\"10k 0603 resistor\", \"USB-C receptacle\", \"LM358\") or to check availability "
    "and price. Parts come in DigiKey's order of relevance; `count` is how many DigiKey matched in all, of which at "
    "most `limit` (at most 50) are returned. Prices are text in US dollars (\"$0.4200\") unless a currency is asked (\"EUR 0.3912\"), null when DigiKey gives "
    "none. Answers may come from a cache up to ten minutes old; an older one given while DigiKey is unavailable is "
    "said so in the text. For one known part number, get_part is more precise.";

const std::string PART_DESCRIPTION =
    "Looks up one part by its exact DigiKey part number (\"296-STM32F103RBT6-ND\") or manufacturer part number "
    "(\"STM32F103RBT6\") and returns it with stock, every price break, lifecycle, lead time, datasheet and technical "
    "parameters, in the same shape as search_parts. A number DigiKey does not know is not an error: the result has "
    "no components. Use search_parts for keywords or partial numbers.";

const std::string BOM_DESCRIPTION =
    "Prices a whole bill of materials at DigiKey for a number of boards. Each line is looked up and the cheapest "
    "packaging whose stock covers the need is chosen (cut tape, reel, tube...). The answer has the totals and price "
    "per board, and by default (detail \"attention\") only the lines that need attention, each with the DigiKey "
    "part number chosen, order quantity, unit and extended price, stock and warnings: not found, no part number, not "
    "priced, short of stock, not active, marketplace seller, stale price. Plainly priced lines are counted in "
    "lines_omitted, not listed. Ask for detail \"all\" when you need every line's order (to write an order or a "
    "cart, or to compare packagings), \"summary\" for the totals only. Give either `csv`, the text of a BOM export "
    "(KiCad, Altium, Eagle, a spreadsheet or DigiKey's own; columns are found by their header names), or `lines`, "
    "part numbers with the quantity one board needs. A line that cannot be priced (rate limit, DigiKey down) is "
    "marked not_priced with the reason instead of failing the whole BOM. "
    "Large BOMs take a while when their parts are not cached; progress notifications follow the lines priced when "
    "the request carries a progress token.";

const std::string HEALTH_DESCRIPTION =
    "Reports the health of the backend this server answers through: whether it is configured, whether DigiKey "
    "answers a live test query, the version, cache figures and DigiKey's quota (calls left today, or the wait "
    "after a rate limit). Use it when searches fail, to tell a missing configuration, an outage and a spent quota "
    "apart: a backend that cannot be reached or is not configured answers ok false with the error and its fix. "
    "Takes no arguments.";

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

// The optional currency and site of the tools that ask DigiKey for prices.
void add_locale_properties(json& input) {
  auto listed = [](std::span<const std::string_view> values) {
    json out = json::array();
    for (std::string_view value : values) out.push_back(std::string(value));
    return out;
  };
  input["properties"]["currency"] = {
      {"type", "string"},
      {"enum", listed(locale_currencies())},
      {"description", "ISO 4217 code of the currency to price in; default: the backend's (US dollars unless set)"}};
  input["properties"]["site"] = {
      {"type", "string"},
      {"enum", listed(locale_sites())},
      {"description", "DigiKey site whose stock and prices to give (\"DE\", \"UK\", \"JP\"...); default: the "
                      "backend's (US unless set)"}};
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
          {"maxLength", MCP_MAX_CSV_BYTES},
          {"description",
           "The BOM's text: CSV separated by commas, semicolons or tabs, with a header row; at most 2 MiB. Give "
           "either csv or lines, not both"}}},
        {"lines",
         {{"type", "array"},
          {"minItems", 1},
          {"items", bom_line},
          {"description", "The BOM as part numbers and quantities. Give either lines or csv, not both"}}},
        {"boards",
         {{"type", "integer"},
          {"minimum", 1},
          {"maximum", MCP_MAX_BOARDS},
          {"default", 1},
          {"description", "Boards to build"}}},
        {"spares",
         {{"type", "integer"},
          {"minimum", 0},
          {"maximum", MCP_MAX_SPARES},
          {"default", 0},
          {"description", "Spare parts to add, in percent of each line's need (rounded up)"}}},
        {"suggest",
         {{"type", "integer"},
          {"minimum", 0},
          {"maximum", 10},
          {"default", 3},
          {"description",
           "Candidates offered for each line that needs attention (short, not Active, marketplace only, not found): "
           "DigiKey's substitutes, or in-stock parts whose MPN starts with a part DigiKey does not know, each priced "
           "at the line's need; 0 asks none"}}},
        {"take",
         {{"type", "string"},
          {"enum", {"none", "direct"}},
          {"default", "none"},
          {"description",
           "direct: lines that need one take DigiKey's Direct substitute (marked substituted, the original kept); "
           "suggestions are otherwise never taken"}}},
        {"detail",
         {{"type", "string"},
          {"enum", {"attention", "all", "summary"}},
          {"default", "attention"},
          {"description",
           "attention: the totals and only the lines not plainly priced; all: every line (ask for it to order or "
           "compare); summary: the totals only"}}}}},
      {"additionalProperties", false}};
  json health_input = {{"type", "object"}, {"additionalProperties", false}};
  for (json* input : {&search_input, &part_input, &bom_input}) add_locale_properties(*input);
  json substitutes_input = {
      {"type", "object"},
      {"properties",
       {{"part_number",
         {{"type", "string"},
          {"minLength", 1},
          {"maxLength", MCP_MAX_QUERY_BYTES},
          {"description", "DigiKey or manufacturer part number of the part to replace, e.g. \"LM358\""}}},
        {"need",
         {{"type", "integer"},
          {"minimum", 1},
          {"maximum", MCP_MAX_NEED},
          {"default", 1},
          {"description", "Units needed: candidates are priced at this quantity and must be in stock for it"}}}}},
      {"required", {"part_number"}},
      {"additionalProperties", false}};

  return json::array({
      tool(TOOL_SEARCH, "Search DigiKey parts", SEARCH_DESCRIPTION, std::move(search_input), search_result_schema()),
      tool(TOOL_PART, "Look up a DigiKey part", PART_DESCRIPTION, std::move(part_input), search_result_schema()),
      tool(TOOL_BOM, "Price a BOM at DigiKey", BOM_DESCRIPTION, std::move(bom_input), json::parse(BOM_SCHEMA)),
      tool(TOOL_HEALTH, "Backend and DigiKey health", HEALTH_DESCRIPTION, std::move(health_input),
           json::parse(HEALTH_SCHEMA)),
      tool(TOOL_SUBSTITUTES, "Find substitutes for a part", SUBSTITUTES_DESCRIPTION, std::move(substitutes_input),
           json::parse(SUBSTITUTES_SCHEMA)),
  });
}

}  // namespace

const json& mcp_tool_list() {
  static const json list = build_list();
  return list;
}
