/*
 * Converts DigiKey client results into the look-up records used by pricing and resolving. Every
 * failure keeps DigiKey's message and flags whether it was a rate limit.
 */
#include "bom/bom_lookup.h"

LineLookup line_lookup(const DigikeyResult<PartOffer>& offer) {
  LineLookup lookup;
  if (!offer) {
    lookup.kind = LineLookup::Kind::failed;
    lookup.error = offer.error().message;
    lookup.rate_limited = offer.error().outage == DigikeyOutage::rate_limit;
    return lookup;
  }
  // A successful answer with no components is not_found, not an error.
  lookup.kind = offer->result.components.empty() ? LineLookup::Kind::not_found : LineLookup::Kind::found;
  lookup.offer = *offer;
  return lookup;
}

CandidateLookup candidate_lookup(const DigikeyResult<std::vector<Substitute>>& substitutes) {
  // On failure only the error fields are set, and candidates stay empty.
  if (!substitutes)
    return {.error = substitutes.error().message, .rate_limited = substitutes.error().outage == DigikeyOutage::rate_limit};
  return {.candidates = *substitutes};
}

CandidateLookup close_match_candidates(const DigikeyResult<SearchResult>& found) {
  if (!found) return {.error = found.error().message, .rate_limited = found.error().outage == DigikeyOutage::rate_limit};
  CandidateLookup candidates;
  // Every search result becomes a CLOSE_MATCH candidate, unfiltered. A missing product URL becomes
  // an empty string.
  for (const Component& component : found->components)
    candidates.candidates.push_back({.kind = CLOSE_MATCH,
                                     .digikey_pn = component.digikey_pn,
                                     .mpn = component.mpn,
                                     .manufacturer = component.manufacturer,
                                     .description = component.description,
                                     .product_url = component.product_url.value_or(""),
                                     .stock = component.stock});
  return candidates;
}
