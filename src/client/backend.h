#pragma once
// Which backend a one-shot command talks to, and the requests it sends there.
#include <chrono>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

#include "base/result.h"

inline constexpr const char* DEFAULT_BACKEND = "http://127.0.0.1:8777";

/// Time limits of the backend requests, each for the whole exchange.
struct BackendLimits {
  std::chrono::milliseconds probe{2000};
  std::chrono::milliseconds action{30000};
  std::chrono::milliseconds health{10000};
};

/// The named backend (--api / DIGIKEY_API, unless empty), else the local default
/// backend when its /health answers below 400, else nothing: direct mode.
std::optional<std::string> resolve_backend(const std::optional<std::string>& api, const BackendLimits& limits = {});

/// POSTs an action body to the base URL's path with one trailing "/"; any answer that is JSON is returned.
Result<nlohmann::json> post_action(const std::string& base, const nlohmann::json& body,
                                   const BackendLimits& limits = {});

/// GETs {base}/health; an error status counts as unreachable.
Result<nlohmann::json> fetch_backend_health(const std::string& base, const BackendLimits& limits = {});
