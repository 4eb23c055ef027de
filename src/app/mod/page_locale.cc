#include "app/mod/page_locale.h"

#include "base/json_members.h"
#include "digikey/locale.h"

using nlohmann::json;

Result<json> page_locale(const json& body) {
  json locale = json::object();
  for (auto [name, check] : {std::pair{"site", &checked_site}, {"language", &checked_language},
                             {"currency", &checked_currency}}) {
    const json* value = body.is_object() ? find_member(body, name) : nullptr;
    if (!value || value->is_null()) continue;
    if (!value->is_string()) return std::unexpected(std::string(name) + " must be a string");
    const std::string& text = value->get_ref<const std::string&>();
    if (text.empty()) continue;
    auto checked = check(text);
    if (!checked) return std::unexpected(checked.error());
    locale[name] = std::move(*checked);
  }
  return locale;
}

json with_locale(json action, const json& locale) {
  for (const auto& [name, value] : locale.items()) action[name] = value;
  return action;
}
