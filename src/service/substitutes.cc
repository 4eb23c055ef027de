/*
 * Finds substitution candidates through the shared response store. A fresh hit is read directly.
 * Otherwise callers with the same key share one flight, which fills the store through cached_text
 * or cached_search. Every path re-parses the stored JSON text in from_cached, which also counts
 * the lookup. service_resolving plugs both lookups into BOM resolution, and substitutes_answer
 * checks a request before running find_substitutes on an upstream worker.
 */
#include "service/substitutes.h"

#include "base/decimal.h"
#include "base/json_text.h"
#include "bom/bom_lookup.h"
#include "bom/substitutes_answer.h"
#include "service/bom_pricing.h"
#include "service/request_locale.h"
#include "service/routes.h"
#include "store/store_keys.h"

using nlohmann::json;

namespace {

// Fills only the error and rate_limited, leaving the candidates empty.
CandidateLookup failed(std::string error, bool rate_limited = false) {
  return {.error = std::move(error), .rate_limited = rate_limited};
}

// The candidates in a stored answer: a substitutions answer, or (`search`) a keyword search's.
CandidateLookup from_cached(ServiceContext& c, const DigikeyResult<CachedAnswer>& cached, bool search) {
  // Counted before the failure check, so failed lookups are counted too.
  count_lookup(c.metrics, cached);
  // rate_limited is set only when DigiKey's outage was a rate limit.
  if (!cached) return failed(cached.error().message, cached.error().outage == DigikeyOutage::rate_limit);
  // Answers are kept as JSON text, so each use parses them again; text that does not parse is
  // reported as unreadable rather than thrown.
  auto parsed = parse_json_text(cached->text->text());
  if (!parsed) return failed("stored answer unreadable: invalid JSON");
  if (!search) {
    auto substitutes = substitutes_from_json(*parsed);
    if (!substitutes) return failed("stored answer unreadable: " + substitutes.error());
    return {.candidates = std::move(*substitutes)};
  }
  auto result = search_result_from_json(*parsed);
  if (!result) return failed("stored answer unreadable: " + result.error());
  // A search answer is narrowed to close matches by close_match_candidates, wrapped again as a
  // successful DigikeyResult.
  return close_match_candidates(DigikeyResult<SearchResult>(std::move(*result)));
}

// Given to shared_flight alongside the work; it carries only a generic message.
CandidateLookup thrown() { return failed("internal error"); }

// A whole number from 1 to `most` in a query, or the default when absent.
std::optional<uint64_t> count_in(const std::optional<std::string>& text, uint64_t fallback, uint64_t most) {
  if (!text) return fallback;
  auto n = read_decimal(*text, most);
  if (!n || *n == 0) return std::nullopt;
  return n;
}

}  // namespace

// The locale is part of the "u" prefix, so the same part number in two locales has two keys.
std::string substitutes_key(const std::string& part_number, const DigikeyLocale& locale) {
  return key_prefix("u", locale) + part_number;
}

CandidateLookup substitutes_lookup(ServiceContext& c, const std::string& part_number, const DigikeyLocale& locale) {
  // Too-long part numbers are refused before any key is built or the store is touched.
  if (part_number.size() > MAX_QUERY_BYTES) return failed("part number too long");
  if (!c.digikey.substitutes) return failed("substitutes are not available");
  const std::string key = substitutes_key(part_number, locale);
  // A fresh hit skips the flight entirely.
  if (auto hit = fresh_hit(c.cache, key)) return from_cached(c, *hit, false);
  // Callers with the same key while a lookup runs share one run, through c.candidates.
  return shared_flight<CandidateLookup>(c.candidates, key, [&c, &key, &part_number, &locale] {
    // The producer's JSON is dumped with error_handler_t::replace, so invalid UTF-8 from DigiKey
    // becomes U+FFFD instead of throwing.
    auto cached = cached_text(c.cache, key, [&c, &part_number, &locale]() -> DigikeyResult<std::string> {
      auto substitutes = c.digikey.substitutes(part_number, locale);
      if (!substitutes) return std::unexpected(substitutes.error());
      return substitutes_json(*substitutes).dump(-1, ' ', false, json::error_handler_t::replace);
    });
    return from_cached(c, cached, false);
  }, thrown);
}

CandidateLookup close_match_lookup(ServiceContext& c, const std::string& mpn, const DigikeyLocale& locale) {
  if (mpn.size() > MAX_QUERY_BYTES) return failed("part number too long");
  // The key is that of an in-stock keyword search for CLOSE_MATCH_RESULTS results, so an equal
  // search already stored is reused.
  const std::string key = search_key(mpn, CLOSE_MATCH_RESULTS, true, locale);
  if (auto hit = fresh_hit(c.cache, key)) return from_cached(c, *hit, true);
  return shared_flight<CandidateLookup>(c.candidates, key, [&c, &mpn, &locale] {
    return from_cached(c, cached_search(c.digikey, c.cache, mpn, CLOSE_MATCH_RESULTS, true, locale), true);
  }, thrown);
}

// The lambdas copy the locale but hold the context by reference, so they must not outlive it.
Resolving service_resolving(ServiceContext& c, unsigned suggest, bool take_direct, const DigikeyLocale& locale) {
  return Resolving{
      .suggest = suggest,
      .take_direct = take_direct,
      .substitutes = [&c, locale](const std::string& part) { return substitutes_lookup(c, part, locale); },
      .close_matches = [&c, locale](const std::string& mpn) { return close_match_lookup(c, mpn, locale); }};
}

HttpAnswer substitutes_answer(ServiceContext& c, const std::string& part_number, const std::optional<std::string>& need,
                              const std::optional<std::string>& limit, const LocaleChoice& choice) {
  // Checks run in order: empty, length, need, limit, locale. The first to fail gives a 400.
  if (part_number.empty()) return error_response(400, "partNumber is required");
  if (part_number.size() > MAX_QUERY_BYTES) return error_response(400, "part number too long");
  auto wanted = count_in(need, 1, MAX_SUBSTITUTES_NEED);
  if (!wanted)
    return error_response(400, "need must be a whole number from 1 to " + std::to_string(MAX_SUBSTITUTES_NEED));
  auto most = count_in(limit, DEFAULT_SUGGESTIONS, MAX_SUGGESTIONS);
  if (!most) return error_response(400, "limit must be a whole number from 1 to " + std::to_string(MAX_SUGGESTIONS));
  auto locale = request_locale(c.locale, c.demo, choice);
  if (!locale) return error_response(400, locale.error());
  // Everything but the context is copied into the work, since it runs on a worker while the
  // connection is parked.
  return on_upstream(c, [&c, part_number, need = *wanted, most = static_cast<unsigned>(*most), locale = *locale] {
    LineLookupFn lookup = [&c, &locale](const std::string& part) { return offer_lookup(c, part, locale); };
    SubstitutesAnswer answer =
        find_substitutes(part_number, need, most, lookup, service_resolving(c, most, false, locale));
    answer.line.currency = locale.currency;
    // Only a line left unpriced with no suggestions is a 502; an unpriced line that has
    // suggestions still answers 200.
    if (answer.line.status == LineStatus::not_priced && !answer.line.suggestions)
      return error_response(502, answer.line.reason);
    return json_response(200, substitutes_answer_json(answer));
  });
}
