/*
 * Reads the web font origin setting and writes @font-face CSS. font_origin_setting passes the
 * environment value through parse_web_origin and returns its origin_text. font_face_rules puts
 * that origin in front of each file path.
 */
#include "base/web_fonts.h"

#include "base/console.h"
#include "base/env_text.h"
#include "base/origin.h"

std::optional<std::string> font_origin_setting() {
  std::string setting = env_text("ORVANE_FONT_ORIGIN").value_or("");
  // An unset, empty or non-text value gives no fonts without a warning; only a malformed value
  // warns.
  if (setting.empty()) return std::nullopt;
  auto origin = parse_web_origin(setting);
  if (!origin) {
    warn_line("ORVANE_FONT_ORIGIN is not an http(s)://host[:port] origin; the page loads no web fonts");
    return std::nullopt;
  }
  return origin_text(*origin);
}

std::string font_face_rules(const std::string& origin, std::span<const FontFace> faces) {
  std::string rules;
  for (const FontFace& face : faces) {
    std::string sources;
    for (auto file : face.files) {
      if (!sources.empty()) sources += ",";
      // The origin has no trailing slash and each path starts with "/", so they join with exactly
      // one slash.
      sources += "url('" + origin + std::string(file) + "') format('woff2')";
    }
    rules += "@font-face{font-family:'" + std::string(face.family) + "';font-style:normal;font-weight:" +
             std::string(face.weight) + ";font-display:swap;src:" + sources + "}";
  }
  return rules;
}
