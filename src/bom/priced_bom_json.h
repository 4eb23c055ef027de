#pragma once
// The priced BOM as JSON, written and read back.
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

#include "base/result.h"
#include "bom/priced_bom.h"

/// The JSON forms: the whole document ({"boards","currency","lines","skipped","spares_percent","totals"}), one
/// line as it is streamed, and the streamed answer's last line (the document without "lines").
nlohmann::json priced_line_json(const PricedLine& line);
nlohmann::json priced_bom_json(const PricedBom& bom);
nlohmann::json priced_bom_tail_json(const PricedBom& bom);

/// Reads the document back (as a backend answers it); amounts and totals are taken as written.
Result<PricedBom> priced_bom_from_json(const nlohmann::json& value);
/// Why a line read back cannot stand in a BOM of `currency`: a priced line whose amounts are in another.
std::optional<std::string> currency_mismatch(const PricedLine& line, const std::string& currency);
/// Reads one streamed line back; its amounts are in the currency they name.
Result<PricedLine> priced_line_from_json(const nlohmann::json& value);
/// Reads the streamed answer's last line back: the document without "lines" (left empty).
Result<PricedBom> priced_bom_tail_from_json(const nlohmann::json& value);
