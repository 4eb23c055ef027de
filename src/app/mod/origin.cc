#include "app/mod/origin.h"

#include <strings.h>

#include <algorithm>

#include "base/origin.h"
#include "base/utf8.h"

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
    if (std::ranges::find(allowed, ascii_lower(header.value)) == allowed.end()) return false;
    seen = true;
  }
  return seen;
}

std::optional<std::string> other_site(const HttpServerRequest& request) {
  for (const auto& header : request.headers) {
    if (strcasecmp(header.name.c_str(), "Sec-Fetch-Site") != 0) continue;
    for (const char* site : {"cross-site", "same-site"})
      if (strcasecmp(header.value.c_str(), site) == 0) return site;
  }
  return std::nullopt;
}

bool origin_allowed(const HttpServerRequest& request, const std::vector<std::string>& allowed) {
  for (const auto& header : request.headers) {
    if (strcasecmp(header.name.c_str(), "Origin") != 0) continue;
    // Browsers send the bare origin; anything longer (a path, user info) is not ours.
    if (std::ranges::find(allowed, ascii_lower(header.value)) == allowed.end()) return false;
  }
  return true;
}
