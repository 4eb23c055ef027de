#pragma once
// The service's settings beyond the command line, each checked at start-up with one clear error.
#include <chrono>
#include <optional>
#include <string>
#include <string_view>

#include "base/result.h"

inline constexpr std::chrono::seconds MAX_CACHE_TTL{7 * 24 * 3600};  // as long as the cache file keeps answers
inline constexpr std::chrono::seconds HEALTH_TTL{30};

/// The file of a --cache / ORVANE_CACHE URL: nothing for "memory:", PATH for "sqlite:PATH".
Result<std::optional<std::string>> cache_file(std::string_view url);

/// ORVANE_CACHE_TTL_S (its text, if set): how long an answer stays fresh, 1 to 604800 s; 600 when unset.
Result<std::chrono::seconds> cache_ttl_setting(const std::optional<std::string>& setting);

/// ORVANE_HEALTH_TTL_S: how long the live test of GET /health is reused, 0 (never) to 3600 s; 30 when unset.
Result<std::chrono::seconds> health_ttl_setting(const std::optional<std::string>& setting);

/// ORVANE_MAX_CONN_PER_IP: how many connections one client address may hold, 1 to `most`; `fallback` when unset.
Result<unsigned> connections_per_address_setting(const std::optional<std::string>& setting, unsigned fallback,
                                                 unsigned most);

/// ORVANE_COALESCE: "true" (the default) or "false".
Result<bool> coalesce_setting(const std::optional<std::string>& setting);
