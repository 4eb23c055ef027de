#pragma once
// The page's BOM pricing: the file is read here, so that one that does not read says so at once, then
// priced by the backend's streamed "bom" action, each line passed on to the page as it comes.
//
// What the page is sent, one JSON text a line:
//   {"id": "bom1", "skipped": [...], "total": lines to price}   at once, before the backend is asked
//   each priced line (priced_line_json), in the order the backend prices them
//   the rest of the document (priced_bom_tail_json)
//   {"error": text}                                           last, when the pricing failed
// When the user stops, or the backend fails after pricing some lines, the lines it did not price come as
// "not_priced" with the reason ("cancelled", or the failure) before the rest of the document, whose totals
// then count what was priced.
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "base/result.h"
#include "bom/bom_request.h"
#include "bom/priced_bom_json.h"
#include "bom/pricing.h"
#include "bom/priced_bom.h"
#include "client/backend.h"

/// Request bodies of the BOM routes may be this large (a 2 MiB file, escaped as JSON, or a priced
/// document of many lines); every other route keeps the server's 1 MiB.
inline constexpr std::size_t MAX_APP_BOM_BODY_BYTES = 16 * 1024 * 1024;

/// A BOM to price, as the page asked for it.
struct BomJob {
  BomRequest request;
  BomSheet sheet;
  nlohmann::json locale = nlohmann::json::object();  // the site, language and currency the page chose
};

/// Why the page's request is refused: 400 for the request itself, 422 for a file that does not read.
struct BomRefusal {
  unsigned status = 400;
  std::string error;
};

/// Reads the page's body: {"csv": text, or "csv_base64": a file's bytes, "name": the file's name, "boards": N,
/// "spares": percent}. The bytes are read as the bom command reads a file (UTF-8, UTF-16, Windows-1252).
std::expected<BomJob, BomRefusal> read_bom_job(const nlohmann::json& body);

/// The first line the page is sent.
nlohmann::json bom_start_json(const std::string& id, const BomJob& job);

/// One line of the page's stream: compact JSON and "\n".
std::string page_line(const nlohmann::json& value);

/// Writes one line for the page; false once the page has gone. An empty text writes nothing and
/// just asks.
using PageWrite = std::function<bool(std::string text)>;

/// Prices `job` through the backend, writing the page's lines after the first; `stop` turns true when
/// the user asks to stop. The document to remember: the priced BOM, or the one cut short once the
/// backend has priced some line; nothing otherwise.
std::optional<PricedBom> relay_bom(const Backend& backend, const BomJob& job, const PageWrite& write,
                                   const std::function<bool()>& stop);

/// The document of a pricing cut short: the lines priced, and every other line of the sheet priced as
/// the backend prices a line it never looked up (for `reason`, when it has a part number to look up).
PricedBom cut_short_bom(const BomJob& job, std::vector<PricedLine> priced, const std::string& reason);
