#pragma once
// Web origins, "scheme://host[:port]": settings that name one, and the Origin browsers send.
#include <optional>
#include <string>
#include <string_view>

struct WebOrigin {
  std::string scheme;  // "http" or "https"
  std::string host;    // as written: a name, a dotted address or a bracketed IPv6 literal
  std::string port;    // 1 to 65535 in digits, or empty
};

/// `text` as an http(s) origin with at most one trailing "/" (the scheme in any case); nothing
/// when it has a path, query, fragment or user info, or a character no host name holds, so the
/// result can go into a page as it is.
std::optional<WebOrigin> parse_web_origin(std::string_view text);

/// "scheme://host[:port]".
std::string origin_text(const WebOrigin& origin);

/// The origin of a URL the way a browser writes it in Origin: lower-cased, user info dropped,
/// the scheme's default port left out; nothing when the URL has no http(s) origin.
std::optional<std::string> url_origin(std::string_view url);
