/*
 * Settles a one-shot command's locale from its flags and the DIGIKEY_LOCALE_* variables, checks it
 * before anything is asked, and copies the named values into a backend action.
 */
#include "cli/command_locale.h"

#include "base/env_text.h"
#include "base/utf8.h"

Result<LocaleChoice> command_locale(const LocaleChoice& flags) {
  LocaleChoice named;
  for (auto [flag, env, member] : {std::tuple{&flags.site, "DIGIKEY_LOCALE_SITE", &named.site},
                                   {&flags.language, "DIGIKEY_LOCALE_LANGUAGE", &named.language},
                                   {&flags.currency, "DIGIKEY_LOCALE_CURRENCY", &named.currency}}) {
    // A flag of only white space counts as not given and falls through to the environment; a real
    // flag value wins.
    if (*flag && !trim_white_space(**flag).empty()) {
      *member = std::string(trim_white_space(**flag));
      continue;
    }
    // A variable that is set but not valid UTF-8 fails the command instead of being ignored.
    if (env_is_set(env) && !env_text(env)) return std::unexpected(std::string(env) + " is not valid UTF-8");
    if (auto value = env_text(env); value && !trim_white_space(*value).empty())
      *member = std::string(trim_white_space(*value));
  }
  auto checked = chosen_locale(DigikeyLocale{}, named);
  if (!checked) return std::unexpected(checked.error());
  // Only the named values take the checked spelling; unnamed ones stay unset for the backend to
  // fill.
  if (named.site) named.site = checked->site;
  if (named.language) named.language = checked->language;
  if (named.currency) named.currency = checked->currency;
  return named;
}

void add_locale(nlohmann::json& action, const LocaleChoice& choice) {
  if (choice.site) action["site"] = *choice.site;
  if (choice.language) action["language"] = *choice.language;
  if (choice.currency) action["currency"] = *choice.currency;
}
