#pragma once
// The "bom" action: every line of a BOM looked up through the service's store and priced.
#include <future>
#include <map>
#include <mutex>
#include <string>

#include <nlohmann/json.hpp>

#include "bom/pricing.h"
#include "bom/priced_bom.h"
#include "digikey/locale.h"
#include "net/http_server.h"
#include "service/flights.h"

struct ServiceContext;

/// Look-ups of one part that BOMs priced at the same time share: the first asks, the rest wait for it.
using OfferFlights = Flights<LineLookup>;

std::string offer_key(const std::string& part_number, const DigikeyLocale& locale = {});

/// One line's part: the store's fresh answer, else DigiKey's (then stored), else an expired one when
/// DigiKey fails by an outage. May wait on the store and DigiKey: never on the serving loop.
LineLookup offer_lookup(ServiceContext& c, const std::string& part_number, const DigikeyLocale& locale = {});

/// Called with the look-ups settled and the look-ups asked, as each settles.
using BomLookUpProgress = std::function<void(std::size_t settled, std::size_t asked)>;

/// Reads and prices a request body ({"csv"|"lines", "boards", "spares", "columns", "name", "jobs"}) in this
/// thread, reporting the look-ups as they settle. The error of a body or BOM that does not read.
Result<PricedBom> price_bom_request(ServiceContext& c, const nlohmann::json& body,
                                    const BomLookUpProgress& on_looked_up, const std::function<bool()>& cancelled);

/// The answer to POST / {"action":"bom", ...}: the priced BOM, or with `ndjson` one line per priced line
/// as it is priced and then the rest of the document. It waits its turn for a driver behind the BOMs of
/// other clients (`client_address`), and stops when its client goes.
HttpAnswer bom_answer(ServiceContext& c, const nlohmann::json& body, bool ndjson, const std::string& client_address);
