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

bool origin_allowed(const HttpServerRequest& request, const std::vector<std::string>& allowed) {
  for (const auto& header : request.headers) {
    if (strcasecmp(header.name.c_str(), "Origin") != 0) continue;
    // Browsers send the bare origin; anything longer (a path, user info) is not ours.
    if (std::ranges::find(allowed, ascii_lower(header.value)) == allowed.end()) return false;
  }
  return true;
}
