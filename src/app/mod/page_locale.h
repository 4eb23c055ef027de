#pragma once
// The site, language and currency a page's request names, passed on to the backend's action.
#include <nlohmann/json.hpp>

#include "base/result.h"

/// The members `site`, `language` and `currency` the body names, each checked and spelled as DigiKey
/// spells it; an absent, null or empty one is left out. The refusal: "currency must be a string", or
/// "unsupported currency 'XYZ'; DigiKey prices in USD, CAD, ..." (sites and languages alike).
Result<nlohmann::json> page_locale(const nlohmann::json& body);

/// `action` with the members of `locale` (from page_locale) added.
nlohmann::json with_locale(nlohmann::json action, const nlohmann::json& locale);
