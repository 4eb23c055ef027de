#pragma once
// The HTML page a browser gets at the service's root.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "net/http_client.h"  // HttpHeader

/// The page template with its web fonts settled: loaded from `font_origin` (a plain origin, see
/// font_origin_setting; paths below /fonts/), or none at all without one.
std::string landing_template(const std::optional<std::string>& font_origin);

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
