#pragma once
// The access token of a shared serve. When one is set, only clients that send it may reach DigiKey or
// read the stored answers: whoever can reach the port would otherwise spend the team's quota.
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

#include "base/result.h"
#include "net/http_server.h"
#include "service/routes.h"

inline constexpr std::size_t MIN_ACCESS_TOKEN_BYTES = 16;
inline constexpr std::size_t MAX_ACCESS_TOKEN_BYTES = 4096;

/// `token` if it may be one: 16 to 4096 bytes of visible ASCII (no spaces), which any client sends
/// unchanged in a header. The error names `source` and never quotes the token.
Result<std::string> checked_access_token(std::string token, std::string_view source);

/// The first line of the file at `path`, without its line break (LF or CRLF); for systemd's credentials.
Result<std::string> read_token_file(const std::string& path);

/// The token serve asks for: the first line of `token_file` (--token-file) when given, else
/// ORVANE_SERVE_TOKEN when set, else none. A set variable that is no token is refused, never ignored.
Result<std::optional<std::string>> access_token_setting(const std::optional<std::string>& token_file);

/// True when `given` is `expected`, in a time that depends on the length of `expected` alone.
bool same_token(std::string_view expected, std::string_view given);

/// True when no token is set, or when `authorization` (the request's Authorization header) is
/// "Bearer TOKEN" with the token.
bool authorized(const std::optional<std::string>& token, std::optional<std::string_view> authorization);
bool authorized(const ServiceContext& context, const HttpServerRequest& request);

/// 401 {"error":"missing or wrong access token"} with WWW-Authenticate: Bearer.
HttpAnswer access_refused();
