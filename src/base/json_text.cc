#include "base/json_text.h"

bool json_depth_within_limit(std::string_view text) {
  int depth = 0;
  bool in_string = false;
  for (size_t i = 0; i < text.size(); ++i) {
    char c = text[i];
    if (in_string) {
      if (c == '\\')
        ++i;
      else if (c == '"')
        in_string = false;
    } else if (c == '"') {
      in_string = true;
    } else if (c == '[' || c == '{') {
      if (++depth > JSON_MAX_DEPTH) return false;
    } else if ((c == ']' || c == '}') && depth > 0) {
      --depth;
    }
  }
  return true;
}

Result<nlohmann::json> parse_json_text(std::string_view text) {
  // The reader takes a NUL byte for the end of the input and would accept "{}\0junk";
  // JSON text never holds one.
  if (size_t at = text.find('\0'); at != std::string_view::npos)
    return std::unexpected("NUL byte at offset " + std::to_string(at));
  if (!json_depth_within_limit(text))
    return std::unexpected(std::string(JSON_TOO_DEEP));
  try {
    return nlohmann::json::parse(text);
  } catch (const nlohmann::json::exception& e) {
    return std::unexpected(std::string(e.what()));
  }
}
