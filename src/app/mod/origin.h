#pragma once
// Which web origins may talk to the app: its own page, wherever that page is served from.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "net/http_server.h"

/// The app's own loopback origins on `port`, and the origin of `proxy_url` when given.
std::vector<std::string> allowed_origins(uint16_t port, const std::optional<std::string>& proxy_url);

/// True when every Origin header of the request is one of `allowed` (or there is none).
bool origin_allowed(const HttpServerRequest& request, const std::vector<std::string>& allowed);
