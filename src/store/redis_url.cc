#include "store/redis_url.h"

#include "base/decimal.h"

namespace {

constexpr std::string_view SCHEME = "redis://";
constexpr std::string_view TLS_SCHEME = "rediss://";
constexpr const char* FORM = "expected redis://[:password@]host:port[/db]";

std::unexpected<std::string> failure(std::string message) { return std::unexpected(std::move(message)); }

}  // namespace

bool is_redis_url(std::string_view url) { return url.starts_with(SCHEME) || url.starts_with(TLS_SCHEME); }

Result<RedisUrl> parse_redis_url(std::string_view url) {
  if (url.starts_with(TLS_SCHEME))
    return failure("rediss:// is not available: this build's hiredis has no TLS; use redis:// on a trusted network "
                   "or through a TLS tunnel");
  if (!url.starts_with(SCHEME)) return failure(FORM);
  std::string_view rest = url.substr(SCHEME.size());

  RedisUrl out;
  // The last '@' ends the password, which may itself hold '@' or '/'.
  if (auto at = rest.rfind('@'); at != std::string_view::npos) {
    std::string_view user_info = rest.substr(0, at);
    if (user_info.size() < 2 || user_info[0] != ':') return failure(FORM);
    out.password = std::string(user_info.substr(1));
    rest = rest.substr(at + 1);
  }
  if (auto slash = rest.find('/'); slash != std::string_view::npos) {
    std::string_view db = rest.substr(slash + 1);
    auto n = db.empty() ? std::optional<uint64_t>(0) : read_decimal(db, INT32_MAX);
    if (!n) return failure("database '" + std::string(db) + "' is not a decimal number");
    out.db = static_cast<uint32_t>(*n);
    rest = rest.substr(0, slash);
  }
  std::string_view host = rest, port;
  if (rest.starts_with('[')) {  // an IPv6 address
    auto close = rest.find(']');
    if (close == std::string_view::npos || rest.substr(close + 1, 1) != ":") return failure(FORM);
    host = rest.substr(1, close - 1);
    port = rest.substr(close + 2);
  } else {
    auto colon = rest.rfind(':');
    if (colon == std::string_view::npos) return failure(FORM);
    host = rest.substr(0, colon);
    port = rest.substr(colon + 1);
  }
  if (host.empty()) return failure(FORM);
  auto n = read_decimal(port, 65535);
  if (!n || *n == 0) return failure("port '" + std::string(port) + "' is not a number in 1..65535");
  out.host = std::string(host);
  out.port = static_cast<uint16_t>(*n);
  return out;
}

std::string shown_url(const RedisUrl& url) {
  std::string host = url.host.find(':') == std::string::npos ? url.host : "[" + url.host + "]";
  return std::string(SCHEME) + (url.password ? ":***@" : "") + host + ":" + std::to_string(url.port) + "/" +
         std::to_string(url.db);
}
