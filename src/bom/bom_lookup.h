#pragma once
// What a DigiKey look-up of one BOM line's part gave, as pricing takes it.
#include "bom/pricing.h"
#include "digikey/client.h"

/// Found, not found (an empty answer), or failed with DigiKey's error text.
LineLookup line_lookup(const DigikeyResult<PartOffer>& offer);
