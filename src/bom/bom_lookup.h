#pragma once
// What a DigiKey look-up of one BOM line's part gave, as pricing takes it.
#include "bom/pricing.h"
#include "bom/resolve.h"
#include "digikey/client.h"

/// Found, not found (an empty answer), or failed with DigiKey's error text.
LineLookup line_lookup(const DigikeyResult<PartOffer>& offer);

/// What a substitutions request gave, as resolving takes it.
CandidateLookup candidate_lookup(const DigikeyResult<std::vector<Substitute>>& substitutes);

/// How many results of a keyword search are looked through for close matches.
inline constexpr uint32_t CLOSE_MATCH_RESULTS = 10;

/// A keyword search's results as candidates (resolving keeps the close matches among them).
CandidateLookup close_match_candidates(const DigikeyResult<SearchResult>& found);
