#include "service/bom_pricing.h"

#include "base/json_text.h"
#include "bom/bom_lookup.h"
#include "bom/bom_request.h"
#include "service/routes.h"

using nlohmann::json;

namespace {

LineLookup failed(std::string error, bool rate_limited = false) {
  LineLookup lookup;
  lookup.kind = LineLookup::Kind::failed;
  lookup.error = std::move(error);
  lookup.rate_limited = rate_limited;
  return lookup;
}

// The first asker of `key` runs `ask`; whoever asks meanwhile gets the same outcome.
LineLookup shared_lookup(OfferFlights& flights, const std::string& key, const std::function<LineLookup()>& ask) {
  std::promise<LineLookup> promise;
  std::shared_future<LineLookup> future;
  {
    std::lock_guard guard(flights.lock);
    if (auto it = flights.running.find(key); it != flights.running.end()) {
      future = it->second;
    } else {
      flights.running.emplace(key, promise.get_future().share());
    }
  }
  if (future.valid()) return future.get();
  LineLookup outcome;
  try {
    outcome = ask();
  } catch (const std::exception&) {
    outcome = failed("internal error");
  }
  promise.set_value(outcome);
  std::lock_guard guard(flights.lock);
  flights.running.erase(key);
  return outcome;
}

LineLookup from_cached(ServiceContext& c, const DigikeyResult<CachedAnswer>& cached) {
  if (cached && cached->use == CacheUse::hit)
    ++c.metrics.cache_hits;
  else
    ++c.metrics.cache_misses;
  if (!cached) return failed(cached.error().message, cached.error().outage == DigikeyOutage::rate_limit);
  auto parsed = parse_json_text(cached->text->text());
  auto offer = parsed ? part_offer_from_json(*parsed) : Result<PartOffer>(std::unexpected("invalid JSON"));
  if (!offer) return failed("stored answer unreadable: " + offer.error());
  LineLookup lookup = line_lookup(DigikeyResult<PartOffer>(std::move(*offer)));
  if (cached->use == CacheUse::stale) {
    count_stale(c.metrics, cached->stale_reason);
    lookup.stale_age_s = static_cast<uint64_t>(cached->age.count());
    lookup.stale_reason = cached->stale_reason;
  }
  return lookup;
}

}  // namespace

std::string offer_key(const std::string& part_number) { return "o:" + part_number; }

LineLookup offer_lookup(ServiceContext& c, const std::string& part_number) {
  if (part_number.size() > MAX_QUERY_BYTES) return failed("part number too long");
  if (!c.digikey.part_offer) return failed("BOM pricing is not available");
  const std::string key = offer_key(part_number);
  if (auto hit = fresh_hit(c.cache, key)) return from_cached(c, *hit);
  return shared_lookup(c.offers, key, [&c, &key, &part_number] {
    auto cached = cached_text(c.cache, key, [&c, &part_number]() -> DigikeyResult<std::string> {
      auto offer = c.digikey.part_offer(part_number);
      if (!offer) return std::unexpected(offer.error());
      return to_json(*offer).dump(-1, ' ', false, json::error_handler_t::replace);
    });
    return from_cached(c, cached);
  });
}

Result<PricedBom> price_bom_request(ServiceContext& c, const json& body,
                                    const std::function<void(std::size_t)>& on_start,
                                    const std::function<void(const PricedLine&)>& on_line,
                                    const std::function<bool()>& cancelled) {
  auto request = bom_request_from_json(body);
  if (!request) return std::unexpected(request.error());
  auto sheet = bom_request_sheet(*request);
  if (!sheet) return std::unexpected(sheet.error());
  if (on_start) on_start(sheet->lines.size());
  LineLookupFn lookup = [&c](const std::string& part) { return offer_lookup(c, part); };
  return price_bom(*sheet, request->order, lookup, request->jobs, on_line, cancelled);
}

HttpAnswer bom_answer(ServiceContext& c, const json& body, bool ndjson) {
  (void)ndjson;  // streamed answers: see below
  auto work = [&c, body]() -> HttpAnswer {
    auto bom = price_bom_request(c, body, {}, {}, {});
    if (!bom) return error_response(400, bom.error());
    return json_response(200, priced_bom_json(*bom));
  };
  if (c.bom_drivers == nullptr) return work();
  return deferred_answer([&c, work](HttpRespond respond) {
    c.bom_drivers->post([work, respond] {
      HttpAnswer answer;
      try {
        answer = work();
      } catch (const std::exception&) {
        answer = error_response(500, "internal error");
      }
      respond(std::move(answer));
    });
  });
}
