#pragma once
// The HTML page a browser gets at the service's root.
#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "net/http_client.h"  // HttpHeader
#include "digikey/locale.h"
#include "store/store.h"       // StorePlace

/// What the page says of the service besides its status, fixed at start-up.
struct LandingFacts {
  StorePlace store = StorePlace::memory;  // where answers are kept
  std::chrono::seconds ttl{600};          // how long an answer stays fresh
  bool access_token = false;              // clients must send the access token
  DigikeyLocale locale;                   // asked of DigiKey when a request names none
};

/// The page template with its web fonts settled: loaded from `font_origin` (a plain origin, see
/// font_origin_setting; paths below /fonts/), or none at all without one; and with `facts`.
std::string landing_template(const std::optional<std::string>& font_origin, const LandingFacts& facts = {});

/// The page's sentence on the cache: the long-standing one for the defaults (memory, 600 s), else the
/// store and the freshness in force ("Responses are stored in SQLite for 60 minutes.").
std::string cache_text(StorePlace store, std::chrono::seconds ttl);

/// The page's sentence on a default locale other than DigiKey's own: "Prices are asked of DigiKey's DE site
/// in EUR, in language de, unless a request names its own site, language or currency."
std::string locale_sentence(const DigikeyLocale& locale);

/// What the page's status badge says.
enum class LandingStatus { configured, not_configured, demo };

/// The page for one request: example commands on the base URL the browser used
/// (X-Forwarded-Proto else https, X-Forwarded-Host else Host else localhost:{port}), and the
/// quota line below the status badge when there is one.
std::string render_landing_page(const std::string& page_template, const std::vector<HttpHeader>& headers,
                                uint16_t port, LandingStatus status,
                                const std::optional<std::string>& quota_line = std::nullopt);

/// `&`, `<`, `>`, `"` and `'` as character references.
std::string html_escape(std::string_view text);
