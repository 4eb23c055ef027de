#include "app/mod/origin.h"

#include <algorithm>
#include <cctype>
#include <strings.h>

namespace {

std::string lower(std::string_view text) {
  std::string out(text);
  std::ranges::transform(out, out.begin(), [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return out;
}

}  // namespace

std::optional<std::string> url_origin(std::string_view url) {
  auto scheme_end = url.find("://");
  if (scheme_end == std::string_view::npos || scheme_end == 0) return std::nullopt;
  std::string scheme = lower(url.substr(0, scheme_end));
  std::string_view rest = url.substr(scheme_end + 3);
  std::string_view authority = rest.substr(0, rest.find_first_of("/?#"));
  if (auto at = authority.rfind('@'); at != std::string_view::npos) authority.remove_prefix(at + 1);
  if (authority.empty()) return std::nullopt;
  std::string host = lower(authority);
  // A port that merely repeats the scheme's default never appears in a browser's Origin.
  auto colon = host.rfind(':');
  if (colon != std::string::npos && host.find(']', colon) == std::string::npos) {
    std::string_view port = std::string_view(host).substr(colon + 1);
    if (port.empty() || (scheme == "http" && port == "80") || (scheme == "https" && port == "443"))
      host.erase(colon);
  }
  return scheme + "://" + host;
}

std::vector<std::string> allowed_origins(uint16_t port, const std::optional<std::string>& proxy_url) {
  std::vector<std::string> origins = {"http://127.0.0.1:" + std::to_string(port),
                                      "http://localhost:" + std::to_string(port)};
  if (proxy_url)
    if (auto origin = url_origin(*proxy_url)) origins.push_back(*origin);
  return origins;
}

std::vector<std::string> allowed_hosts(uint16_t port, const std::optional<std::string>& proxy_url) {
  std::vector<std::string> hosts = {"127.0.0.1:" + std::to_string(port), "localhost:" + std::to_string(port)};
  if (proxy_url)
    if (auto origin = url_origin(*proxy_url)) {
      std::string host = origin->substr(origin->find("://") + 3);
      if (std::ranges::find(hosts, host) == hosts.end()) hosts.push_back(std::move(host));
    }
  return hosts;
}

bool host_allowed(const HttpServerRequest& request, const std::vector<std::string>& allowed) {
  bool seen = false;
  for (const auto& header : request.headers) {
    if (strcasecmp(header.name.c_str(), "Host") != 0) continue;
    if (std::ranges::find(allowed, lower(header.value)) == allowed.end()) return false;
    seen = true;
  }
  return seen;
}

bool cross_site(const HttpServerRequest& request) {
  for (const auto& header : request.headers)
    if (strcasecmp(header.name.c_str(), "Sec-Fetch-Site") == 0 && strcasecmp(header.value.c_str(), "cross-site") == 0)
      return true;
  return false;
}

bool origin_allowed(const HttpServerRequest& request, const std::vector<std::string>& allowed) {
  for (const auto& header : request.headers) {
    if (strcasecmp(header.name.c_str(), "Origin") != 0) continue;
    // Browsers send the bare origin; anything longer (a path, user info) is not ours.
    if (std::ranges::find(allowed, lower(header.value)) == allowed.end()) return false;
  }
  return true;
}
