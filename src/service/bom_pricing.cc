#include "service/bom_pricing.h"

#include "store/store_keys.h"

#include <atomic>

#include "base/json_text.h"
#include "bom/bom_lookup.h"
#include "bom/bom_request.h"
#include "bom/price_bom.h"
#include "bom/priced_bom_json.h"
#include "bom/priced_bom_stream.h"
#include "service/bom_queue.h"
#include "service/request_locale.h"
#include "service/routes.h"
#include "store/store_keys.h"
#include "service/substitutes.h"

using nlohmann::json;

namespace {

LineLookup failed(std::string error, bool rate_limited = false) {
  LineLookup lookup;
  lookup.kind = LineLookup::Kind::failed;
  lookup.error = std::move(error);
  lookup.rate_limited = rate_limited;
  return lookup;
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

std::string offer_key(const std::string& part_number, const DigikeyLocale& locale) {
  return key_prefix("o", locale) + part_number;
}

LineLookup offer_lookup(ServiceContext& c, const std::string& part_number, const DigikeyLocale& locale) {
  if (part_number.size() > MAX_QUERY_BYTES) return failed("part number too long");
  if (!c.digikey.part_offer) return failed("BOM pricing is not available");
  const std::string key = offer_key(part_number, locale);
  if (auto hit = fresh_hit(c.cache, key)) return from_cached(c, *hit);
  return shared_flight<LineLookup>(c.offers, key, [&c, &key, &part_number, &locale] {
    auto cached = cached_text(c.cache, key, [&c, &part_number, &locale]() -> DigikeyResult<std::string> {
      auto offer = c.digikey.part_offer(part_number, locale);
      if (!offer) return std::unexpected(offer.error());
      return to_json(*offer).dump(-1, ' ', false, json::error_handler_t::replace);
    });
    return from_cached(c, cached);
  }, [] { return failed("internal error"); });
}

namespace {

// Every line looked up through the service's store.
PricedBom price_in_service(ServiceContext& c, const BomSheet& sheet, const BomRequest& request,
                           const DigikeyLocale& locale, const std::function<void(const PricedLine&)>& on_line,
                           const std::function<bool()>& cancelled, const BomLookUpProgress& on_looked_up = {}) {
  LineLookupFn lookup = [&c, &locale](const std::string& part) { return offer_lookup(c, part, locale); };
  BomOrder order = request.order;
  order.currency = locale.currency;
  return price_bom(sheet, order, lookup, request.jobs, on_line, cancelled, on_looked_up,
                   service_resolving(c, request.suggest, request.take_direct, locale));
}

// The locale a BOM request asks for; the refusal before any line is looked up.
Result<DigikeyLocale> bom_locale(const ServiceContext& c, const json& body) {
  auto choice = body_locale_choice(body);
  if (!choice) return std::unexpected(choice.error());
  return request_locale(c.locale, c.demo, *choice);
}

}  // namespace

Result<PricedBom> price_bom_request(ServiceContext& c, const json& body, const BomLookUpProgress& on_looked_up,
                                    const std::function<bool()>& cancelled) {
  auto locale = bom_locale(c, body);
  if (!locale) return std::unexpected(locale.error());
  auto request = bom_request_from_json(body);
  if (!request) return std::unexpected(request.error());
  auto sheet = bom_request_sheet(*request);
  if (!sheet) return std::unexpected(sheet.error());
  return price_in_service(c, *sheet, *request, *locale, {}, cancelled, on_looked_up);
}

namespace {

std::string line_text(const json& value) { return value.dump(-1, ' ', false, json::error_handler_t::replace) + "\n"; }

// Waits in the queue for a driver, then runs `job` there (in place in tests without a server).
void queue_bom(ServiceContext& c, BomWaiter waiter) {
  if (c.bom_queue == nullptr) {
    if (!waiter.gone || !waiter.gone()) waiter.job();
    return;
  }
  c.bom_queue->add(std::move(waiter));
}

// The NDJSON answer: {"queued": N} while it waits for a driver, each line as it is priced, then the rest
// of the document. Writing never waits for the client, and a client that goes (or stops reading) cancels
// the look-ups not yet started, or the BOM before it starts.
HttpAnswer streamed_bom(ServiceContext& c, BomRequest request, BomSheet sheet, DigikeyLocale locale,
                        std::string address) {
  auto start = [&c, request = std::move(request), sheet = std::move(sheet), locale = std::move(locale),
                address = std::move(address)](HttpStreamWriter writer) {
    auto job = [&c, request, sheet, locale, writer] {
      auto cancelled = [&writer] { return !writer.write(""); };
      PricedBom bom = price_in_service(
          c, sheet, request, locale, [&writer](const PricedLine& line) { writer.write(line_text(priced_line_json(line))); },
          cancelled,
          [&writer](std::size_t settled, std::size_t asked) {
            writer.write(line_text(looked_up_json(settled, asked)));
          });
      if (!cancelled()) writer.write(line_text(priced_bom_tail_json(bom)));
      writer.end();
    };
    queue_bom(c, BomWaiter{.address = address,
                           .gone = [writer] { return !writer.write(""); },
                           .told = [writer](std::size_t ahead) { writer.write(line_text(queued_json(ahead))); },
                           .job = std::move(job)});
  };
  return streamed_answer(200, {{"Content-Type", "application/x-ndjson"}, {"Access-Control-Allow-Origin", "*"}},
                         std::move(start));
}

// The JSON answer: the whole document once priced. While it waits for a driver it cannot be told its
// place, so past the queue's longest wait it is refused with 503 instead.
void json_bom(ServiceContext& c, BomRequest request, BomSheet sheet, DigikeyLocale locale, std::string address,
              HttpRespond respond, std::shared_ptr<std::atomic<bool>> client_gone) {
  auto gone = [client_gone] { return client_gone->load(); };
  auto job = [&c, request = std::move(request), sheet = std::move(sheet), locale = std::move(locale), respond, gone] {
    respond(json_response(200, priced_bom_json(price_in_service(c, sheet, request, locale, {}, gone))));
  };
  queue_bom(c, BomWaiter{.address = std::move(address),
                         .gone = gone,
                         .left = [respond] { respond(error_response(503, "cancelled: the client has gone")); },
                         .busy = [respond](std::size_t ahead) { respond(error_response(503, busy_message(ahead))); },
                         .job = std::move(job)});
}

// Reading a large BOM takes milliseconds: on a worker, like the pricing, never on the serving loop.
void off_the_loop(ServiceContext& c, std::function<void()> work) {
  if (c.upstream == nullptr)
    work();
  else
    c.upstream->post(std::move(work));
}

}  // namespace

HttpAnswer bom_answer(ServiceContext& c, const json& body, bool ndjson, const std::string& client_address) {
  auto client_gone = std::make_shared<std::atomic<bool>>(false);
  HttpAnswer answer = deferred_answer([&c, body, ndjson, client_address, client_gone](HttpRespond respond) {
    off_the_loop(c, [&c, body, ndjson, client_address, client_gone, respond] {
      auto locale = bom_locale(c, body);
      if (!locale) return respond(error_response(400, locale.error()));
      auto request = bom_request_from_json(body);
      if (!request) return respond(error_response(400, request.error()));
      auto sheet = bom_request_sheet(*request);
      if (!sheet) return respond(error_response(400, sheet.error()));
      if (ndjson)
        return respond(streamed_bom(c, std::move(*request), std::move(*sheet), std::move(*locale), client_address));
      json_bom(c, std::move(*request), std::move(*sheet), std::move(*locale), client_address, respond, client_gone);
    });
  });
  answer.client_gone = client_gone;
  return answer;
}
