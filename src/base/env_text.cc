#include "base/env_text.h"

#include <cstdlib>

#include "base/utf8.h"

std::optional<std::string> env_text(const char* name) {
  const char* value = std::getenv(name);
  if (value == nullptr || !valid_utf8(value)) return std::nullopt;
  return std::string(value);
}

bool env_is_set(const char* name) { return std::getenv(name) != nullptr; }
