#pragma once
// The short text beside each tool's structured result: what a model or a person reads first.
#include <string>

#include <nlohmann/json.hpp>

/// "3 of 120 components for lm358: LM358DR2G (onsemi) $0.4200, 12,345 in stock; ...", the first five
/// named; "no components for lm358" when there are none.
std::string search_summary(const nlohmann::json& result);

/// The look-up's result; "no part numbered X at DigiKey" when empty.
std::string part_summary(const nlohmann::json& result);

/// "backend ok (version 0.2.0); DigiKey reachable (test query: 1234 results); DigiKey quota: ..."
std::string health_summary(const nlohmann::json& health);

/// "3 substitutes for LM358 in stock for 100 (first: Direct LM358P, $4.8400)".
std::string substitutes_summary(const nlohmann::json& answer);

/// "39 of 42 lines priced for 10 boards: $123.4500 ($12.3450 a board); 2 not found, 1 short of stock"
std::string bom_summary(const nlohmann::json& bom);

/// The health object with only the members the tool's output schema names, each of its type:
/// a backend of another version, or a broken one, cannot make the result break the schema.
nlohmann::json health_structured(const nlohmann::json& health);
