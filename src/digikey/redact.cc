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

// The secret as it appears inside a JSON string, without the quotes.
std::string json_escaped(std::string_view secret, bool ascii) {
  std::string quoted =
      nlohmann::json(std::string(secret)).dump(-1, ' ', ascii, nlohmann::json::error_handler_t::replace);
  return quoted.substr(1, quoted.size() - 2);
}

}  // namespace

std::string redact_secret(std::string text, std::string_view secret) {
  if (secret.empty()) return text;
  std::string form = form_encode({{"", std::string(secret)}}).substr(1);  // drop the "="
  std::string json = json_escaped(secret, false);
  std::string ascii_json = json_escaped(secret, true);
  std::vector<std::string> spellings = {form, percent_encode(secret), ascii_json, json, std::string(secret)};
  // Longest first, so a shorter spelling cannot break up a longer one.
  std::ranges::stable_sort(spellings, std::ranges::greater{}, &std::string::size);
  for (const std::string& spelling : spellings) replace_all(text, spelling);
  return text;
}
