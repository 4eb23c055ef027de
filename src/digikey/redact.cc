#include "digikey/redact.h"

#include <algorithm>
#include <cctype>
#include <functional>
#include <vector>

#include <nlohmann/json.hpp>

#include "base/base64.h"
#include "base/outside_text.h"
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

// "%2F" spelt "%2f", as some encoders write it.
std::string lower_case_escapes(std::string text) {
  for (size_t at = text.find('%'); at != std::string::npos && at + 2 < text.size(); at = text.find('%', at + 1)) {
    text[at + 1] = static_cast<char>(std::tolower(static_cast<unsigned char>(text[at + 1])));
    text[at + 2] = static_cast<char>(std::tolower(static_cast<unsigned char>(text[at + 2])));
  }
  return text;
}

// The Base64 characters that encode only the secret's own bits, with the secret
// starting 0, 1 or 2 bytes into a three-byte group: an echoed request body or header
// may have been Base64-encoded as a whole, the secret anywhere inside it.
std::vector<std::string> base64_spellings(std::string_view secret) {
  std::vector<std::string> out;
  for (size_t offset = 0; offset < 3; ++offset) {
    std::string encoded = base64_encode(std::string(offset, '\0') + std::string(secret) + std::string(2, '\0'));
    size_t first = (8 * offset + 5) / 6;             // first character past the leading bytes
    size_t end = 8 * (offset + secret.size()) / 6;   // characters that end within the secret
    if (end > first) out.push_back(encoded.substr(first, end - first));
  }
  return out;
}

}  // namespace

std::string redact_secret(std::string text, std::string_view secret) {
  if (secret.empty()) return text;
  std::string form = form_encode({{"", std::string(secret)}}).substr(1);  // drop the "="
  std::string percent = percent_encode(secret);
  std::vector<std::string> spellings = {form,
                                        lower_case_escapes(form),
                                        percent,
                                        lower_case_escapes(percent),
                                        json_escaped(secret, true),
                                        json_escaped(secret, false),
                                        std::string(secret)};
  for (auto& spelling : base64_spellings(secret)) spellings.push_back(std::move(spelling));
  // Longest first, so a shorter spelling cannot break up a longer one.
  std::ranges::stable_sort(spellings, std::ranges::greater{}, &std::string::size);
  for (const std::string& spelling : spellings) replace_all(text, spelling);
  return text;
}

std::string redacted_outside_text(std::string text, std::string_view secret) {
  return outside_text(redact_secret(std::move(text), secret));
}
