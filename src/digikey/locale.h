#pragma once
// Which of DigiKey's sites, languages and currencies a request asks for, and which DigiKey says it used.
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "base/result.h"

/// DigiKey's site, language and currency; the defaults are the United States site in English and dollars.
struct DigikeyLocale {
  std::string site = "US";
  std::string language = "en";
  std::string currency = "USD";
  bool operator==(const DigikeyLocale&) const = default;
};

/// The values DigiKey takes in its three locale headers, in the order the refusals list them.
std::span<const std::string_view> locale_sites();
std::span<const std::string_view> locale_languages();
std::span<const std::string_view> locale_currencies();

bool is_default_locale(const DigikeyLocale& locale);

/// Site and currency in upper case, language in lower case, when each is on DigiKey's list; else the
/// refusal: "unsupported currency 'XYZ'; DigiKey prices in USD, CAD, ..." (sites and languages alike).
Result<DigikeyLocale> checked_locale(DigikeyLocale locale);

/// One value checked against its list: for a request that names only some of the three.
Result<std::string> checked_site(std::string_view site);
Result<std::string> checked_language(std::string_view language);
Result<std::string> checked_currency(std::string_view currency);

/// DIGIKEY_LOCALE_SITE, DIGIKEY_LOCALE_LANGUAGE and DIGIKEY_LOCALE_CURRENCY over the defaults; an unset or
/// empty variable keeps its default, an unsupported value is the refusal.
Result<DigikeyLocale> locale_from_env();

/// What a command line or a request names; an unset or empty value leaves the one beneath it.
struct LocaleChoice {
  std::optional<std::string> site, language, currency;
  bool operator==(const LocaleChoice&) const = default;
};

/// `base` with what `choice` names over it, checked.
Result<DigikeyLocale> chosen_locale(const DigikeyLocale& base, const LocaleChoice& choice);

/// --site, --language and --currency over DIGIKEY_LOCALE_SITE, _LANGUAGE and _CURRENCY over the defaults.
Result<DigikeyLocale> locale_setting(const LocaleChoice& flags);

/// What an answer's SearchLocaleUsed says DigiKey used, `asked` for whatever it leaves out.
DigikeyLocale locale_used(const nlohmann::json& answer, const DigikeyLocale& asked);

/// "DE/de/EUR": how health and the landing page state a locale.
std::string locale_text(const DigikeyLocale& locale);

nlohmann::json to_json(const DigikeyLocale& locale);
/// The object form back; every member must be a supported value.
Result<DigikeyLocale> locale_from_json(const nlohmann::json& value);
