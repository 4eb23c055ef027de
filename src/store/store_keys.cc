#include "store/store_keys.h"

#include <cstdint>
#include <cstdio>

std::string key_hash(std::string_view text) {
  uint64_t hash = 14695981039346656037ull;
  for (unsigned char c : text) hash = (hash ^ c) * 1099511628211ull;
  char out[17];
  std::snprintf(out, sizeof out, "%016llx", static_cast<unsigned long long>(hash));
  return out;
}

std::string key_prefix(std::string_view kind, const DigikeyLocale& locale) {
  if (is_default_locale(locale)) return std::string(kind) + ":";
  return std::string(kind) + "@" + locale_text(locale) + ":";
}

std::string answer_kind(const std::optional<std::string>& api_origin) {
  if (!api_origin) return "demo-answer";
  return "answer:" + key_hash(*api_origin);
}
