/*
 * Checks the DIGIKEY_API_ORIGIN setting and builds endpoint URLs from the result. parse_web_origin
 * checks the shape, then parse_api_origin limits plain http to loopback hosts. api_origin_from_env
 * falls back to DEFAULT_API_ORIGIN when the variable is unset or empty. Each endpoint is the
 * origin text with a path appended.
 */
#include "digikey/api_origin.h"

#include "base/env_text.h"
#include "base/origin.h"
#include "base/utf8.h"

namespace {

const std::string NOT_AN_ORIGIN =
    "DIGIKEY_API_ORIGIN must be an origin such as https://api.digikey.com "
    "(scheme://host[:port], no path, query or user info)";

// Four dotted decimal numbers 0..255, the first 127.
bool is_loopback_ipv4(std::string_view host) {
  int parts = 0;
  size_t i = 0;
  // Each pass reads one dot-separated part and moves i past its dot. After the last part, i
  // reaches size()+1 and the loop ends. A trailing dot leaves i at size() and yields an empty
  // part, which fails.
  while (i <= host.size()) {
    size_t end = host.find('.', i);
    if (end == std::string_view::npos) end = host.size();
    std::string_view part = host.substr(i, end - i);
    if (part.empty() || part.size() > 3) return false;
    int n = 0;
    for (char c : part) {
      if (c < '0' || c > '9') return false;
      n = n * 10 + (c - '0');
    }
    if (n > 255 || (parts == 0 && n != 127)) return false;
    ++parts;
    i = end + 1;
  }
  return parts == 4;
}

}  // namespace

Result<std::string> parse_api_origin(std::string_view value) {
  auto origin = parse_web_origin(value);
  if (!origin) return std::unexpected(NOT_AN_ORIGIN);
  const std::string& host = origin->host;
  if (origin->scheme == "http" && !(ascii_lower(host) == "localhost" || host == "[::1]" || is_loopback_ipv4(host)))
    return std::unexpected(
        "DIGIKEY_API_ORIGIN: plain http is allowed only for a loopback host (127.0.0.0/8, localhost, [::1])");
  return origin_text(*origin);
}

Result<std::string> api_origin_from_env() {
  // A value that is not valid text is refused like any other non-origin, never taken for "unset":
  // that would send a test's requests, and its credentials, to production.
  if (!env_is_set("DIGIKEY_API_ORIGIN")) return std::string(DEFAULT_API_ORIGIN);
  auto value = env_text("DIGIKEY_API_ORIGIN");
  if (!value) return std::unexpected(NOT_AN_ORIGIN);
  if (value->empty()) return std::string(DEFAULT_API_ORIGIN);
  return parse_api_origin(*value);
}

std::string token_url(const std::string& origin) { return origin + "/v1/oauth2/token"; }

std::string api_base(const std::string& origin) { return origin + "/products/v4"; }
