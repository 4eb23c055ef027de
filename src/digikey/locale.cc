#include "digikey/locale.h"

#include <algorithm>
#include <array>

#include "base/env_text.h"
#include "base/json_members.h"
#include "base/utf8.h"

namespace {

constexpr std::array<std::string_view, 44> SITES = {
    "US", "CA", "JP", "UK", "DE", "AT", "BE", "DK", "FI", "GR", "IE", "IT", "LU", "NL", "NO",
    "PT", "ES", "KR", "HK", "SG", "CN", "TW", "AU", "FR", "IN", "NZ", "SE", "MX", "CH", "IL",
    "PL", "SK", "SI", "LV", "LT", "EE", "CZ", "HU", "BG", "MY", "ZA", "RO", "TH", "PH"};
constexpr std::array<std::string_view, 16> LANGUAGES = {"en", "ja", "de", "fr", "ko", "zhs", "zht", "it",
                                                        "es", "he", "nl", "sv", "pl", "fi", "da", "no"};
constexpr std::array<std::string_view, 26> CURRENCIES = {
    "USD", "CAD", "JPY", "GBP", "EUR", "HKD", "SGD", "TWD", "KRW", "AUD", "NZD", "INR", "DKK",
    "NOK", "SEK", "ILS", "CNY", "PLN", "CHF", "CZK", "HUF", "RON", "ZAR", "MYR", "THB", "PHP"};

std::string ascii_upper(std::string_view text) {
  std::string out(text);
  for (char& c : out)
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  return out;
}

std::string joined(std::span<const std::string_view> values) {
  std::string out;
  for (std::string_view value : values) out += (out.empty() ? "" : ", ") + std::string(value);
  return out;
}

// The value as DigiKey spells it when it is on the list; the refusal names what was given, made safe to show.
Result<std::string> on_list(std::string_view given, std::string wanted, std::span<const std::string_view> list,
                            const char* what, const char* verb) {
  if (std::ranges::find(list, wanted) != list.end()) return wanted;
  std::string shown = valid_utf8(given) ? std::string(given.substr(0, 40)) : replace_invalid_utf8(given.substr(0, 40));
  std::erase_if(shown, [](unsigned char c) { return c < 0x20 || c == 0x7f; });
  return std::unexpected(std::string("unsupported ") + what + " '" + shown + "'; DigiKey " + verb + " " + joined(list));
}

}  // namespace

std::span<const std::string_view> locale_sites() { return SITES; }
std::span<const std::string_view> locale_languages() { return LANGUAGES; }
std::span<const std::string_view> locale_currencies() { return CURRENCIES; }

bool is_default_locale(const DigikeyLocale& locale) { return locale == DigikeyLocale{}; }

Result<std::string> checked_site(std::string_view site) {
  return on_list(site, ascii_upper(site), SITES, "site", "has the sites");
}

Result<std::string> checked_language(std::string_view language) {
  return on_list(language, ascii_lower(language), LANGUAGES, "language", "answers in");
}

Result<std::string> checked_currency(std::string_view currency) {
  return on_list(currency, ascii_upper(currency), CURRENCIES, "currency", "prices in");
}

Result<DigikeyLocale> checked_locale(DigikeyLocale locale) {
  auto site = checked_site(locale.site);
  if (!site) return std::unexpected(site.error());
  auto language = checked_language(locale.language);
  if (!language) return std::unexpected(language.error());
  auto currency = checked_currency(locale.currency);
  if (!currency) return std::unexpected(currency.error());
  return DigikeyLocale{std::move(*site), std::move(*language), std::move(*currency)};
}

Result<DigikeyLocale> locale_from_env() {
  DigikeyLocale locale;
  for (auto [name, member] : {std::pair{"DIGIKEY_LOCALE_SITE", &locale.site},
                              {"DIGIKEY_LOCALE_LANGUAGE", &locale.language},
                              {"DIGIKEY_LOCALE_CURRENCY", &locale.currency}}) {
    if (env_is_set(name) && !env_text(name)) return std::unexpected(std::string(name) + " is not valid UTF-8");
    if (auto value = env_text(name); value && !trim_white_space(*value).empty())
      *member = std::string(trim_white_space(*value));
  }
  auto checked = checked_locale(std::move(locale));
  if (!checked) return std::unexpected(checked.error());
  return checked;
}

Result<DigikeyLocale> chosen_locale(const DigikeyLocale& base, const LocaleChoice& choice) {
  DigikeyLocale locale = base;
  for (auto [given, member] : {std::pair{&choice.site, &locale.site}, {&choice.language, &locale.language},
                               {&choice.currency, &locale.currency}})
    if (*given && !given->value().empty()) *member = **given;
  return checked_locale(std::move(locale));
}

Result<DigikeyLocale> locale_setting(const LocaleChoice& flags) {
  auto from_env = locale_from_env();
  if (!from_env) return from_env;
  return chosen_locale(*from_env, flags);
}

DigikeyLocale locale_used(const nlohmann::json& answer, const DigikeyLocale& asked) {
  DigikeyLocale used = asked;
  const nlohmann::json* said = find_member(answer, "SearchLocaleUsed");
  if (!said) return used;
  // Only a value from DigiKey's own lists is taken: anything else would end up in money texts and store keys.
  auto take = [&](const char* name, std::string& member, auto check) {
    if (auto value = check(string_member(*said, name))) member = std::move(*value);
  };
  take("Site", used.site, checked_site);
  take("Language", used.language, checked_language);
  take("Currency", used.currency, checked_currency);
  return used;
}

std::string locale_text(const DigikeyLocale& locale) {
  return locale.site + "/" + locale.language + "/" + locale.currency;
}

nlohmann::json to_json(const DigikeyLocale& locale) {
  return {{"currency", locale.currency}, {"language", locale.language}, {"site", locale.site}};
}

Result<DigikeyLocale> locale_from_json(const nlohmann::json& value) {
  if (!value.is_object()) return std::unexpected("locale must be an object");
  DigikeyLocale locale;
  for (auto [name, member] : {std::pair{"site", &locale.site}, {"language", &locale.language},
                              {"currency", &locale.currency}}) {
    const nlohmann::json* text = find_member(value, name);
    if (!text || !text->is_string()) return std::unexpected(std::string("locale.") + name + " must be a string");
    *member = text->get<std::string>();
  }
  return checked_locale(std::move(locale));
}
