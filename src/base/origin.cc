/*
 * Parses and normalises http(s) origins. parse_web_origin lower-cases the scheme, splits off an
 * optional port, and checks the host against a narrow character set, refusing everything else.
 * origin_text joins the parts back together. url_origin cuts a whole URL down to its authority and
 * drops user info, then reuses parse_web_origin before lower-casing the host and dropping the
 * scheme's default port.
 */
#include "base/origin.h"

#include "base/utf8.h"

namespace {

bool is_digit(char c) { return c >= '0' && c <= '9'; }

// Inside brackets only hex digits, colons and dots are accepted; no further IPv6 grammar is
// checked. "[]" has size 2, so it falls through to the name check and fails on '['.
bool valid_host(std::string_view host) {
  if (host.size() > 2 && host.front() == '[' && host.back() == ']') {
    for (char c : host.substr(1, host.size() - 2))
      if (!(is_digit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F') || c == ':' || c == '.')) return false;
    return true;
  }
  // Only letters, digits, '-' and '.' are allowed, so '/', '?', '#', '@', quotes and blanks all
  // make the host invalid.
  if (host.empty() || host.front() == '.' || host.front() == '-') return false;
  for (char c : host)
    if (!((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || is_digit(c) || c == '-' || c == '.')) return false;
  return true;
}

bool valid_port(std::string_view port) {
  // At most five digits, so n stays far below any overflow; the range check then refuses 0 and
  // 65536.
  if (port.empty() || port.size() > 5) return false;
  long n = 0;
  for (char c : port) {
    if (!is_digit(c)) return false;
    n = n * 10 + (c - '0');
  }
  return n >= 1 && n <= 65535;
}

}  // namespace

std::optional<WebOrigin> parse_web_origin(std::string_view text) {
  size_t sep = text.find("://");
  if (sep == std::string_view::npos) return std::nullopt;
  std::string scheme = ascii_lower(text.substr(0, sep));
  if (scheme != "http" && scheme != "https") return std::nullopt;
  std::string_view authority = text.substr(sep + 3);
  // Only one slash is removed. For "x.com//" the second slash stays in the host, which refuses it.
  if (authority.ends_with('/')) authority.remove_suffix(1);

  std::string_view host = authority;
  std::string_view port;
  // The last colon marks a port only when no ']' follows it. In "[::1]:9000" the colon comes after
  // the bracket, so it splits. In "[::1]" the last colon is inside the brackets, so there is no
  // port.
  size_t colon = authority.rfind(':');
  if (colon != std::string_view::npos && authority.find(']', colon) == std::string_view::npos) {
    host = authority.substr(0, colon);
    port = authority.substr(colon + 1);
    if (!valid_port(port)) return std::nullopt;
  }
  if (!valid_host(host)) return std::nullopt;
  return WebOrigin{std::move(scheme), std::string(host), std::string(port)};
}

std::string origin_text(const WebOrigin& origin) {
  return origin.scheme + "://" + origin.host + (origin.port.empty() ? "" : ":" + origin.port);
}

std::optional<std::string> url_origin(std::string_view url) {
  size_t sep = url.find("://");
  if (sep == std::string_view::npos) return std::nullopt;
  std::string_view rest = url.substr(sep + 3);
  std::string_view authority = rest.substr(0, rest.find_first_of("/?#"));
  // User info ends at the last '@', so "u:p@host" keeps only "host".
  if (size_t at = authority.rfind('@'); at != std::string_view::npos) authority.remove_prefix(at + 1);
  // The authority is rebuilt behind its own scheme so the same strict checks run on it.
  auto origin = parse_web_origin(std::string(url.substr(0, sep + 3)) + std::string(authority));
  if (!origin) return std::nullopt;
  origin->host = ascii_lower(origin->host);
  if ((origin->scheme == "http" && origin->port == "80") || (origin->scheme == "https" && origin->port == "443"))
    origin->port.clear();
  return origin_text(*origin);
}
