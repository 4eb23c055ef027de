/*
 * Turns the text of start-up settings into values. Each reader returns its default when the
 * setting is unset; otherwise it returns an error naming the setting, its allowed range and the
 * text it got. The number readers let read_decimal enforce the upper bound and check the lower
 * bound themselves.
 */
#include "service/settings.h"

#include "base/decimal.h"
#include "service/cache.h"

namespace {

// With cache TTL "0": read_decimal gives 0, which is under the least of 1, so the range error is
// returned. "604801" is over `most`, so read_decimal fails and the same message results.
Result<std::chrono::seconds> seconds_setting(const char* name, const std::optional<std::string>& setting,
                                             uint64_t least, uint64_t most, std::chrono::seconds unset) {
  if (!setting) return unset;
  auto n = read_decimal(*setting, most);
  if (!n || *n < least)
    return std::unexpected(std::string(name) + " must be a whole number of seconds from " + std::to_string(least) +
                           " to " + std::to_string(most) + " (got '" + *setting + "')");
  return std::chrono::seconds(*n);
}

}  // namespace

Result<unsigned> connections_per_address_setting(const std::optional<std::string>& setting, unsigned fallback,
                                                 unsigned most) {
  // The fallback is returned as it is, without a range check.
  if (!setting) return fallback;
  auto n = read_decimal(*setting, most);
  if (!n || *n < 1)
    return std::unexpected("ORVANE_MAX_CONN_PER_IP must be a whole number from 1 to " + std::to_string(most) +
                           " (got '" + *setting + "')");
  return static_cast<unsigned>(*n);
}

Result<std::optional<std::string>> cache_file(std::string_view url) {
  if (url == "memory:") return std::nullopt;
  // The path is whatever follows the seven-character prefix, relative or absolute; "sqlite:" alone
  // is refused.
  if (url.starts_with("sqlite:") && url.size() > 7) return std::string(url.substr(7));
  // Redis URLs are told apart by run_serve before this is called, so this message lists them
  // although this reader never accepts one.
  return std::unexpected("expected memory:, sqlite:PATH or redis://[:password@]host:port[/db]");
}

Result<std::chrono::seconds> cache_ttl_setting(const std::optional<std::string>& setting) {
  return seconds_setting("ORVANE_CACHE_TTL_S", setting, 1, MAX_CACHE_TTL.count(), CACHE_TTL);
}

Result<std::chrono::seconds> health_ttl_setting(const std::optional<std::string>& setting) {
  // Zero is allowed here, unlike the cache TTL, and means the live test is never reused.
  return seconds_setting("ORVANE_HEALTH_TTL_S", setting, 0, 3600, HEALTH_TTL);
}

Result<bool> coalesce_setting(const std::optional<std::string>& setting) {
  // Only the exact lowercase words are accepted; "True" or "0" is an error.
  if (!setting || *setting == "true") return true;
  if (*setting == "false") return false;
  return std::unexpected("ORVANE_COALESCE must be true or false (got '" + *setting + "')");
}
