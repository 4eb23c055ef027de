#pragma once
// The locale one request asks for: the service's own, with what the request names over it.
#include <map>
#include <string>

#include <nlohmann/json.hpp>

#include "base/result.h"
#include "digikey/locale.h"

inline constexpr const char* DEMO_DOLLARS_ONLY =
    "the demo catalogue is priced in US dollars only; ask without a currency, or in USD";

/// `site`, `language` and `currency` of a query string.
LocaleChoice query_locale_choice(const std::map<std::string, std::string>& query);

/// The members `site`, `language` and `currency` of a request body; one that is there and not a string
/// is refused ("currency must be a string").
Result<LocaleChoice> body_locale_choice(const nlohmann::json& body);

/// `base` with `choice` over it; a value off DigiKey's lists, or another currency than dollars from the
/// demo, is the refusal (a 400) before any store or DigiKey is asked.
Result<DigikeyLocale> request_locale(const DigikeyLocale& base, bool demo, const LocaleChoice& choice);
