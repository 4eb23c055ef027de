#include "app/mod/page.h"

#include "app_page_html.h"
#include "base/web_fonts.h"

std::string render_page(const std::optional<std::string>& origin) {
  static const FontFace FACES[] = {
      {"Satoshi", "400", {"/fonts/satoshi/satoshi-400-normal.woff2"}},
      {"Satoshi", "500", {"/fonts/satoshi/satoshi-500-normal.woff2"}},
      {"Satoshi", "600 900", {"/fonts/satoshi/satoshi-700-normal.woff2"}},
      {"Familjen Grotesk", "500", {"/fonts/familjen-grotesk/familjen-grotesk-latin-500-normal.woff2"}},
      {"Familjen Grotesk", "600",
       {"/fonts/familjen-grotesk/familjen-grotesk-latin-600-normal.woff2",
        "/fonts/familjen-grotesk/familjen-grotesk-latin-500-normal.woff2"}},
  };
  std::string faces = origin ? font_face_rules(*origin, FACES) : "";
  std::string page(app_page_html);
  const std::string_view marker = "{{FONT_FACES}}";
  if (auto at = page.find(marker); at != std::string::npos) page.replace(at, marker.size(), faces);
  return page;
}
