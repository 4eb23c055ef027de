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

std::string cache_text(StorePlace store, std::chrono::seconds ttl) {
  if (store == StorePlace::memory && ttl == std::chrono::seconds(600))
    return "Responses are cached in-memory for 10 minutes (LRU, max 200 entries).";
  const char* where = store == StorePlace::sqlite ? "in SQLite" : store == StorePlace::redis ? "in Redis" : "in memory";
  const auto s = ttl.count();
  const std::string fresh = s % 60 == 0 ? std::to_string(s / 60) + (s == 60 ? " minute" : " minutes")
                                        : std::to_string(s) + (s == 1 ? " second" : " seconds");
  return std::string("Responses are stored ") + where + " for " + fresh + ".";
}

std::string locale_sentence(const DigikeyLocale& locale) {
  return "Prices are asked of DigiKey's " + locale.site + " site in " + locale.currency + ", in language " +
         locale.language + ", unless a request names its own site, language or currency.";
}

std::string landing_template(const std::optional<std::string>& font_origin, const LandingFacts& facts) {
  static const FontFace FACES[] = {
      {"Familjen Grotesk", "600", {"/fonts/familjen-grotesk/familjen-grotesk-latin-600-normal.woff2"}},
      {"Satoshi", "400", {"/fonts/satoshi/satoshi-400-normal.woff2"}},
  };
  std::string faces = font_origin ? font_face_rules(*font_origin, FACES) : "";
  std::string page(service_landing_html);
  replace_all(page, "{{FONT_FACES}}", faces);
  replace_all(page, "{{CACHE}}", html_escape(cache_text(facts.store, facts.ttl)));
  replace_all(page, "{{LOCALE}}", is_default_locale(facts.locale) ? "" : "\n<p>" + html_escape(locale_sentence(facts.locale)) + "</p>");
  replace_all(page, "{{ACCESS}}",
              facts.access_token ? "\n<p>Every endpoint below asks for the service's access token: add "
                                   "<code>-H 'Authorization: Bearer TOKEN'</code> to the commands, or set "
                                   "<code>ORVANE_API_TOKEN</code> for the CLI and the app.</p>"
                                 : "");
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
