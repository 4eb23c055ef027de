#pragma once
// The bom command: prices every line of a BOM file for a number of boards.
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "base/result.h"
#include "bom/bom_request.h"
#include "bom/priced_bom.h"
#include "client/backend.h"
#include "digikey/client.h"

struct BomArgs {
  std::string file;                  // a path, or "-" for standard input
  uint64_t boards = 1;
  uint64_t spares = 0;               // percent
  std::string format = "json";       // json, csv or table
  std::vector<std::string> columns;  // ROLE=HEADER, checked by the parser
  std::vector<std::string> fail_on;  // not-found, no-part-number, short, lifecycle, stale, skipped
  bool strict = false;               // a row that does not read fails the command
  unsigned jobs = DEFAULT_BOM_JOBS;
  unsigned suggest = DEFAULT_SUGGESTIONS;  // candidates per line needing attention
  std::string take;                        // "direct": take DigiKey's Direct substitutes
  std::optional<std::string> api;
  LocaleChoice locale;  // --site, --language, --currency, else DIGIKEY_LOCALE_*
};

/// Called with the look-ups settled and the look-ups asked, as they settle.
using LookUpProgress = std::function<void(uint64_t settled, uint64_t asked)>;

/// Has the backend price an action body ({"action":"bom", ...}), streamed: its look-ups go to `on_looked_up`
/// as they settle (`cancelled`, when it turns true, ends the exchange); the document is put together from the
/// lines and the last line. The backend's refusal is the error.
Result<PricedBom> price_through_backend(const Backend& backend, const nlohmann::json& body,
                                        const LookUpProgress& on_looked_up = {},
                                        const std::function<bool()>& cancelled = {});

/// Prices the lines here, asking DigiKey through `client` (direct mode).
PricedBom price_directly(DigikeyClient& client, const BomSheet& sheet, const BomRequest& request,
                         const DigikeyLocale& locale,
                         const LookUpProgress& on_looked_up = {}, const std::function<bool()>& cancelled = {});

/// How direct mode resolves lines needing attention: DigiKey's substitutions and keyword searches, asked
/// through `client`.
Resolving direct_resolving(DigikeyClient& client, unsigned suggest, bool take_direct,
                           const DigikeyLocale& locale = {});

/// The values --fail-on takes.
const std::vector<std::string>& fail_on_choices();

/// The exit status when every line was priced or reported: 0, or 3 when a line matches --fail-on.
inline constexpr int BOM_FAIL_ON_STATUS = 3;

/// Reads, prices and prints the BOM; the process's exit status, or the error that fails it.
Result<int> run_bom(const BomArgs& args);

/// The verdict after "OK: ": "42 lines priced for 10 boards: $123.4500 ($12.3450 a board); 2 not found, 1 short of stock".
std::string bom_verdict(const PricedBom& bom);

/// The lines that match one of the --fail-on values.
std::size_t failing_lines(const PricedBom& bom, const std::vector<std::string>& fail_on);
