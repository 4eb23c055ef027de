#pragma once
// DigiKey's substitutes of a product and keyword searches for close matches, through the service's store
// (fresh for its time, stale when DigiKey fails, one question at a time per key); the `substitutes` route.
#include <optional>
#include <string>

#include "bom/resolve.h"
#include "digikey/locale.h"
#include "net/http_server.h"

struct ServiceContext;

/// Store keys of substitutions answers, a locale's apart; search answers keep search_key's.
std::string substitutes_key(const std::string& part_number, const DigikeyLocale& locale = {});

/// DigiKey's substitutes of one product. May wait on the store and DigiKey: never on the serving loop.
CandidateLookup substitutes_lookup(ServiceContext& c, const std::string& part_number, const DigikeyLocale& locale);

/// A keyword search on a part number, for close matches (its in-stock results). Likewise.
CandidateLookup close_match_lookup(ServiceContext& c, const std::string& mpn, const DigikeyLocale& locale);

/// How the service resolves a BOM's lines in `locale`: through the two above.
Resolving service_resolving(ServiceContext& c, unsigned suggest, bool take_direct, const DigikeyLocale& locale);

/// GET /substitutes?partNumber=...&need=...&limit=... and the "substitutes" action: the part priced at the
/// need (default 1) and up to `limit` (default 3, at most 10) candidates, in the locale the request chose.
/// Texts as the query gives them.
HttpAnswer substitutes_answer(ServiceContext& c, const std::string& part_number, const std::optional<std::string>& need,
                              const std::optional<std::string>& limit, const LocaleChoice& choice = {});
