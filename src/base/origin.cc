#include "base/origin.h"

namespace {

bool host_char(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '.' || c == '-' ||
         c == ':' || c == '[' || c == ']';
}

}  // namespace

std::optional<std::string> plain_web_origin(std::string_view text) {
  while (text.ends_with('/')) text.remove_suffix(1);
  std::string_view host = text;
  if (host.starts_with("https://"))
    host.remove_prefix(8);
  else if (host.starts_with("http://"))
    host.remove_prefix(7);
  else
    return std::nullopt;
  if (host.empty()) return std::nullopt;
  for (char c : host)
    if (!host_char(c)) return std::nullopt;
  return std::string(text);
}
