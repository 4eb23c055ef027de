#include "service/request_locale.h"

#include "base/json_members.h"

LocaleChoice query_locale_choice(const std::map<std::string, std::string>& query) {
  LocaleChoice choice;
  for (auto [name, member] : {std::pair{"site", &choice.site}, {"language", &choice.language},
                              {"currency", &choice.currency}})
    if (auto it = query.find(name); it != query.end()) *member = it->second;
  return choice;
}

Result<LocaleChoice> body_locale_choice(const nlohmann::json& body) {
  LocaleChoice choice;
  for (auto [name, member] : {std::pair{"site", &choice.site}, {"language", &choice.language},
                              {"currency", &choice.currency}}) {
    const nlohmann::json* value = find_member(body, name);
    if (!value || value->is_null()) continue;
    if (!value->is_string()) return std::unexpected(std::string(name) + " must be a string");
    *member = value->get<std::string>();
  }
  return choice;
}

Result<DigikeyLocale> request_locale(const DigikeyLocale& base, bool demo, const LocaleChoice& choice) {
  auto locale = chosen_locale(base, choice);
  if (locale && demo && locale->currency != "USD") return std::unexpected(std::string(DEMO_DOLLARS_ONLY));
  return locale;
}
