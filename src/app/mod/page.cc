#include "app/mod/page.h"

#include "app_page_html.h"

namespace {

std::string face(const std::string& origin, std::string_view family, std::string_view weight,
                 std::initializer_list<std::string_view> files) {
  std::string sources;
  for (auto file : files) {
    if (!sources.empty()) sources += ",";
    sources += "url('" + origin + std::string(file) + "') format('woff2')";
  }
  return "@font-face{font-family:'" + std::string(family) + "';font-style:normal;font-weight:" +
         std::string(weight) + ";font-display:swap;src:" + sources + "}";
}

}  // namespace

std::string render_page(const std::optional<std::string>& origin) {
  std::string faces;
  if (origin) {
    const std::string satoshi = "/fonts/satoshi/satoshi-";
    const std::string familjen = "/fonts/familjen-grotesk/familjen-grotesk-latin-";
    faces = face(*origin, "Satoshi", "400", {satoshi + "400-normal.woff2"}) +
            face(*origin, "Satoshi", "500", {satoshi + "500-normal.woff2"}) +
            face(*origin, "Satoshi", "600 900", {satoshi + "700-normal.woff2"}) +
            face(*origin, "Familjen Grotesk", "500", {familjen + "500-normal.woff2"}) +
            face(*origin, "Familjen Grotesk", "600", {familjen + "600-normal.woff2", familjen + "500-normal.woff2"});
  }
  std::string page(app_page_html);
  const std::string_view marker = "{{FONT_FACES}}";
  if (auto at = page.find(marker); at != std::string::npos) page.replace(at, marker.size(), faces);
  return page;
}
