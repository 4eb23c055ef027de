#include "bom/bom_lookup.h"

LineLookup line_lookup(const DigikeyResult<PartOffer>& offer) {
  LineLookup lookup;
  if (!offer) {
    lookup.kind = LineLookup::Kind::failed;
    lookup.error = offer.error().message;
    lookup.rate_limited = offer.error().outage == DigikeyOutage::rate_limit;
    return lookup;
  }
  lookup.kind = offer->result.components.empty() ? LineLookup::Kind::not_found : LineLookup::Kind::found;
  lookup.offer = *offer;
  return lookup;
}
