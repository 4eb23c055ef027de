#include "digikey/redact.h"

#include <algorithm>
#include <functional>
#include <vector>

#include <nlohmann/json.hpp>

#include "net/http_client.h"

namespace {

void replace_all(std::string& text, std::string_view needle) {
  if (needle.empty()) return;
  for (size_t at = text.find(needle); at != std::string::npos; at = text.find(needle, at + 3))
    text.replace(at, needle.size(), "***");
}

}  // namespace

std::string redact_secret(std::string text, std::string_view secret) {
  if (secret.empty()) return text;
  std::string form = form_encode({{"", std::string(secret)}}).substr(1);  // drop the "="
  std::string json = nlohmann::json(std::string(secret)).dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
  json = json.substr(1, json.size() - 2);
  std::string ascii_json = nlohmann::json(std::string(secret)).dump(-1, ' ', true, nlohmann::json::error_handler_t::replace);
  ascii_json = ascii_json.substr(1, ascii_json.size() - 2);
  std::vector<std::string> spellings = {form, percent_encode(secret), ascii_json, json, std::string(secret)};
  // Longest first, so a shorter spelling cannot break up a longer one.
  std::ranges::stable_sort(spellings, std::ranges::greater{}, &std::string::size);
  for (const std::string& spelling : spellings) replace_all(text, spelling);
  return text;
}
