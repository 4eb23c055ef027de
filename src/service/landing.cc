#include "service/landing.h"

#include <optional>
#include <string_view>

#include "base/web_fonts.h"
#include "net/http_server.h"
#include "service_landing_html.h"

namespace {

void replace_all(std::string& text, std::string_view from, std::string_view to) {
  std::string out;
  out.reserve(text.size());
  size_t start = 0;
  for (size_t at; (at = text.find(from, start)) != std::string::npos; start = at + from.size())
    out.append(text, start, at - start).append(to);
  out.append(text, start);
  text = std::move(out);
}

}  // namespace

std::string html_escape(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (char c : text) {
    switch (c) {
      case '&': out += "&amp;"; break;
      case '<': out += "&lt;"; break;
      case '>': out += "&gt;"; break;
      case '"': out += "&quot;"; break;
      case '\'': out += "&#39;"; break;
      default: out += c;
    }
  }
  return out;
}

std::string landing_template(const std::optional<std::string>& font_origin) {
  static const FontFace FACES[] = {
      {"Familjen Grotesk", "600", {"/fonts/familjen-grotesk/familjen-grotesk-latin-600-normal.woff2"}},
      {"Satoshi", "400", {"/fonts/satoshi/satoshi-400-normal.woff2"}},
  };
  std::string faces = font_origin ? font_face_rules(*font_origin, FACES) : "";
  std::string page(service_landing_html);
  replace_all(page, "{{FONT_FACES}}", faces);
  return page;
}

std::string render_landing_page(const std::string& page_template, const std::vector<HttpHeader>& headers,
                                uint16_t port, LandingStatus status, const std::optional<std::string>& quota_line) {
  std::string_view scheme = find_header(headers, "X-Forwarded-Proto").value_or("https");
  std::optional<std::string_view> host = find_header(headers, "X-Forwarded-Host");
  if (!host) host = find_header(headers, "Host");
  std::string fallback = "localhost:" + std::to_string(port);
  if (!host) host = fallback;

  std::string page = page_template;
  replace_all(page, "{{BASE_URL}}", html_escape(std::string(scheme) + "://" + std::string(*host)));
  switch (status) {
    case LandingStatus::configured:
      replace_all(page, "{{STATUS_CLASS}}", "ok");
      replace_all(page, "{{STATUS_TEXT}}", "Healthy — API key configured");
      break;
    case LandingStatus::not_configured:
      replace_all(page, "{{STATUS_CLASS}}", "err");
      replace_all(page, "{{STATUS_TEXT}}", "Error — DIGIKEY_CLIENT_ID / DIGIKEY_CLIENT_SECRET not set");
      break;
    case LandingStatus::demo:
      replace_all(page, "{{STATUS_CLASS}}", "demo");
      replace_all(page, "{{STATUS_TEXT}}", "Demo data — built-in sample catalogue, no DigiKey calls");
      break;
  }
  replace_all(page, "{{QUOTA}}", quota_line ? "\n<p class=\"quota\">" + html_escape(*quota_line) + "</p>" : "");
  return page;
}
