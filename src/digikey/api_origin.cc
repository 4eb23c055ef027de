#include "digikey/api_origin.h"

#include "digikey/env_text.h"

namespace {

const std::string NOT_AN_ORIGIN =
    "DIGIKEY_API_ORIGIN must be an origin such as https://api.digikey.com "
    "(scheme://host[:port], no path, query or user info)";

char lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

bool iequals(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i)
    if (lower(a[i]) != lower(b[i])) return false;
  return true;
}

bool is_digit(char c) { return c >= '0' && c <= '9'; }

bool is_host_char(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || is_digit(c) || c == '-' || c == '.';
}

// Four dotted decimal numbers 0..255, the first 127.
bool is_loopback_ipv4(std::string_view host) {
  int parts = 0;
  size_t i = 0;
  while (i <= host.size()) {
    size_t end = host.find('.', i);
    if (end == std::string_view::npos) end = host.size();
    std::string_view part = host.substr(i, end - i);
    if (part.empty() || part.size() > 3) return false;
    int n = 0;
    for (char c : part) {
      if (!is_digit(c)) return false;
      n = n * 10 + (c - '0');
    }
    if (n > 255 || (parts == 0 && n != 127)) return false;
    ++parts;
    i = end + 1;
  }
  return parts == 4;
}

bool valid_host(std::string_view host) {
  if (host.size() > 2 && host.front() == '[' && host.back() == ']') {
    for (char c : host.substr(1, host.size() - 2))
      if (!(is_digit(c) || (lower(c) >= 'a' && lower(c) <= 'f') || c == ':' || c == '.')) return false;
    return true;
  }
  if (host.empty() || host.front() == '.' || host.front() == '-') return false;
  for (char c : host)
    if (!is_host_char(c)) return false;
  return true;
}

bool valid_port(std::string_view port) {
  if (port.empty() || port.size() > 5) return false;
  long n = 0;
  for (char c : port) {
    if (!is_digit(c)) return false;
    n = n * 10 + (c - '0');
  }
  return n >= 1 && n <= 65535;
}

}  // namespace

Result<std::string> parse_api_origin(std::string_view value) {
  size_t sep = value.find("://");
  if (sep == std::string_view::npos) return std::unexpected(NOT_AN_ORIGIN);
  std::string_view scheme = value.substr(0, sep);
  std::string_view authority = value.substr(sep + 3);
  if (authority.ends_with('/')) authority.remove_suffix(1);
  bool https = iequals(scheme, "https");
  if (!https && !iequals(scheme, "http")) return std::unexpected(NOT_AN_ORIGIN);

  std::string_view host = authority;
  std::string_view port;
  size_t colon = authority.rfind(':');
  if (colon != std::string_view::npos && authority.find(']', colon) == std::string_view::npos) {
    host = authority.substr(0, colon);
    port = authority.substr(colon + 1);
    if (!valid_port(port)) return std::unexpected(NOT_AN_ORIGIN);
  }
  if (!valid_host(host)) return std::unexpected(NOT_AN_ORIGIN);

  if (!https && !(iequals(host, "localhost") || host == "[::1]" || is_loopback_ipv4(host)))
    return std::unexpected(
        "DIGIKEY_API_ORIGIN: plain http is allowed only for a loopback host (127.0.0.0/8, localhost, [::1])");
  return std::string(https ? "https" : "http") + "://" + std::string(authority);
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
