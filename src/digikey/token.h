#pragma once
// The OAuth2 bearer token every product request carries, kept for the process.
#include <chrono>
#include <functional>
#include <string>

#include "base/result.h"

using SteadyNow = std::function<std::chrono::steady_clock::time_point()>;

inline std::chrono::steady_clock::time_point steady_now() { return std::chrono::steady_clock::now(); }

/// The process-wide token while 80 % of its lifetime has not passed, else a new one
/// from DigiKey's token endpoint (client-credentials grant).
Result<std::string> get_access_token(const std::string& client_id, const std::string& client_secret,
                                     const SteadyNow& now = steady_now);

/// Empties the process-wide slot, so each test starts without a token.
void clear_access_token_cache();
