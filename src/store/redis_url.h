#pragma once
// The address of a shared Redis store, as --cache names it. The password is a secret like the
// client secret: only the masked form of a URL is ever shown.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "base/result.h"

struct RedisUrl {
  std::string host;
  uint16_t port = 6379;
  std::optional<std::string> password;
  uint32_t db = 0;
};

/// True for the URLs that name a Redis store, well formed or not.
bool is_redis_url(std::string_view url);

/// redis://[:password@]host:port[/db]; rediss:// is refused, since this hiredis has no TLS.
/// No error text quotes the password.
Result<RedisUrl> parse_redis_url(std::string_view url);

/// The URL with its password shown as "***", for messages.
std::string shown_url(const RedisUrl& url);
