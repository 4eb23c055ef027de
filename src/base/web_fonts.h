#pragma once
// The web fonts of the two pages (the service's landing page and the app's search page).
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

/// ORVANE_FONT_ORIGIN when it is a plain http(s) origin. Anything else would be written into a
/// page, so it is refused with a warning; unset, empty or not text, the pages load no web font.
std::optional<std::string> font_origin_setting();

/// One face of a family, loaded from WOFF2 files below the font origin (the first that loads wins).
struct FontFace {
  std::string_view family;
  std::string_view weight;  // "400", or a range such as "600 900"
  std::vector<std::string_view> files;  // paths starting with "/"
};

/// The @font-face rules of the faces, each with swap display so text shows at once in the fallback.
std::string font_face_rules(const std::string& origin, std::span<const FontFace> faces);
