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

/// The Host values the app answers to: "127.0.0.1:{port}", "localhost:{port}" and the host[:port] of
/// `proxy_url` when given. Any other name that resolves to the loopback address is a DNS-rebinding page.
std::vector<std::string> allowed_hosts(uint16_t port, const std::optional<std::string>& proxy_url);

/// True when the request has a Host header and every Host header is one of `allowed` (letter case aside).
bool host_allowed(const HttpServerRequest& request, const std::vector<std::string>& allowed);

/// "cross-site" or "same-site" when the browser marks the request as coming from a page elsewhere
/// (Sec-Fetch-Site, any letter case), nothing otherwise. Browsers send no Origin with a plain GET, even
/// from another site; this header they do send. Same-site is a page on another port of this host (any
/// other local dev server), which is no more the app's own than a page on the web.
std::optional<std::string> other_site(const HttpServerRequest& request);
