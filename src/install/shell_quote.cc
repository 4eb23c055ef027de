#include "install/shell_quote.h"

#include <array>

std::string posix_quote(std::string_view text) {
  std::string out = "'";
  for (char c : text) {
    if (c == '\'')
      out += "'\\''";
    else
      out += c;
  }
  return out + "'";
}

std::string fish_quote(std::string_view text) {
  std::string out = "'";
  for (char c : text) {
    if (c == '\\' || c == '\'') out += '\\';
    out += c;
  }
  return out + "'";
}

std::string doubled_quote(std::string_view text) {
  // U+2018 to U+201B in UTF-8.
  static constexpr std::array<std::string_view, 4> typographic = {"\u2018", "\u2019", "\u201a", "\u201b"};
  std::string out = "'";
  for (size_t i = 0; i < text.size();) {
    if (text[i] == '\'') {
      out += "''";
      ++i;
      continue;
    }
    bool matched = false;
    for (auto q : typographic) {
      if (text.substr(i, q.size()) == q) {
        out.append(q).append(q);
        i += q.size();
        matched = true;
        break;
      }
    }
    if (!matched) out += text[i++];
  }
  return out + "'";
}
