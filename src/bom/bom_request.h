#pragma once
// A request to price a BOM as the faces exchange it: the body of the service's "bom" action
// ({"action":"bom","csv":"...","boards":10,"spares":0,"columns":{...},"name":"bom.csv"}), or the
// same with "lines" ([{"part":"...","quantity":2,"references":"R1, R2"}]) instead of "csv".
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

#include "base/result.h"
#include "bom/bom_sheet.h"
#include "bom/pricing.h"
#include "bom/resolve.h"

/// The largest BOM text or "bom" request body taken: far above any real board's BOM.
inline constexpr std::size_t MAX_BOM_BYTES = 2 * 1024 * 1024;
/// The most boards and spares percent a request may ask for.
inline constexpr uint64_t MAX_BOARDS = 1'000'000;
inline constexpr uint64_t MAX_SPARES_PERCENT = 1000;
/// Look-ups of one BOM in flight at once, by default and at most.
inline constexpr unsigned DEFAULT_BOM_JOBS = 8;
inline constexpr unsigned MAX_BOM_JOBS = 32;
/// The most lines one request may price.
inline constexpr std::size_t MAX_BOM_LINES = 10'000;

struct BomRequest {
  std::optional<std::string> csv;  // the BOM text, or
  BomSheet given;                  // lines given directly (when csv is absent)
  std::string name = "BOM";        // how errors name the text: "bom.csv:14: ..."
  BomColumns columns;
  BomOrder order;
  unsigned jobs = DEFAULT_BOM_JOBS;
  bool strict = false;  // a row that does not read is an error, not a skipped row
  bool read_as_windows_1252 = false;  // the csv was decoded from Windows-1252 before it was sent
  unsigned suggest = DEFAULT_SUGGESTIONS;  // candidates offered per line needing attention
  bool take_direct = false;                // lines needing one take DigiKey's "Direct" substitute
};

/// Reads a request body (any JSON value). Errors are the texts the faces show.
Result<BomRequest> bom_request_from_json(const nlohmann::json& body);

/// The body a client sends: {"action":"bom", ...}.
nlohmann::json bom_request_json(const BomRequest& request);

/// The lines to price: the text read (read_bom), or the lines given.
Result<BomSheet> bom_request_sheet(const BomRequest& request);
