#pragma once
// Where DigiKey's API lives: production by default, a loopback stand-in in tests.
#include <string>
#include <string_view>

#include "base/result.h"

inline constexpr std::string_view DEFAULT_API_ORIGIN = "https://api.digikey.com";

/// Checks "scheme://host[:port]" (no path, query or user info; one trailing "/" is
/// dropped). Plain http is accepted only for 127.0.0.0/8, localhost and [::1].
Result<std::string> parse_api_origin(std::string_view value);

/// DIGIKEY_API_ORIGIN checked as above; unset or empty gives the production origin.
Result<std::string> api_origin_from_env();

/// The OAuth2 token endpoint of an origin.
std::string token_url(const std::string& origin);
/// The product API base of an origin, without a trailing "/".
std::string api_base(const std::string& origin);
