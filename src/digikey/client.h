#pragma once
// The DigiKey client: what every call to DigiKey needs, built once from the settings and then
// shared by every caller, from any thread.
#include <chrono>
#include <cstdint>
#include <expected>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "base/result.h"
#include "digikey/api_origin.h"
#include "net/http_client.h"

/// A failure that lies with DigiKey or the way to it rather than with the question: the cases in
/// which an earlier answer serves better than an error.
enum class DigikeyOutage { none, rate_limit, server_error, timeout, unreachable };

/// Why a DigiKey call failed: the HTTP status when DigiKey answered with one, and the text
/// the faces show.
struct DigikeyError {
  std::optional<long> status;
  std::string message;
  DigikeyOutage outage = DigikeyOutage::none;
  std::optional<std::chrono::seconds> retry_after;  // a rate limit: when DigiKey may be asked again
  bool operator==(const DigikeyError&) const = default;
};

template <class T>
using DigikeyResult = std::expected<T, DigikeyError>;

/// The outage of an exchange that got no answer: its time limit ran out, or DigiKey was not reached.
DigikeyOutage transport_outage(std::string_view http_error);

using SteadyNow = std::function<std::chrono::steady_clock::time_point()>;
using SystemNow = std::function<std::chrono::system_clock::time_point()>;

inline std::chrono::steady_clock::time_point steady_now() { return std::chrono::steady_clock::now(); }
inline std::chrono::system_clock::time_point system_now() { return std::chrono::system_clock::now(); }

struct DigikeyCredentials {
  std::string client_id;
  std::string client_secret;
};

/// Both texts set: without them DigiKey is not even asked.
bool has_credentials(const DigikeyCredentials& credentials);

/// The client's one bearer token, handed out while in date. `lock` is held only to read or
/// replace it, so a caller with a valid token never waits; `fetching` is held across the token
/// request, so callers that find the slot empty at the same moment share one request.
struct TokenSlot {
  std::mutex lock;
  std::mutex fetching;
  std::optional<std::string> token;
  std::optional<std::chrono::steady_clock::time_point> expires_at;
};

/// A bearer token and how long it may still be used.
struct TokenGrant {
  std::string token;
  std::chrono::milliseconds lifetime{0};
};

/// The token of several processes that use one application: given the way to ask DigiKey for a
/// token, it hands out the one they hold and asks only when none of them holds one in date.
using SharedTokenSource =
    std::function<DigikeyResult<TokenGrant>(const std::function<DigikeyResult<TokenGrant>()>& ask_digikey)>;

/// What DigiKey last said about the application's quota, and the pause a 429 imposes on every
/// call. `lock` is held only to read or update it.
struct QuotaSlot {
  std::mutex lock;
  std::optional<uint64_t> limit, remaining;              // X-RateLimit-Limit, X-RateLimit-Remaining
  std::optional<uint64_t> burst_limit, burst_remaining;  // X-BurstLimit-Limit, X-BurstLimit-Remaining
  std::optional<std::chrono::steady_clock::time_point> paused_until;  // after a 429
  int64_t day = 0;  // the UTC day (since 1970) that calls_today counts
  uint64_t calls_today = 0;
};

/// The quota of several processes that use one application, counted where they all see it. Each
/// process also keeps its own record, which stands alone whenever the shared count cannot be had.
struct SharedQuota {
  /// Counts a product request about to go; how long to wait instead when the processes are stopped
  /// after a 429 or have used up the minute's calls. Nothing also when the count cannot be had.
  std::function<std::optional<std::chrono::seconds>()> take_call;
  /// A 429 seen by this process stops all of them for Retry-After.
  std::function<void(std::chrono::seconds)> stop;
  /// Today's calls of all of them as last seen; never waits.
  std::function<std::optional<uint64_t>()> calls_today;
};

struct DigikeyClient {
  DigikeyCredentials credentials;
  /// The API origin, checked once; a bad setting is then the answer to every call.
  Result<std::string> origin = std::string(DEFAULT_API_ORIGIN);
  HttpSend send = http_send;
  SteadyNow now = steady_now;
  SystemNow today = system_now;  // only for the day that calls_today counts
  std::chrono::milliseconds timeout{30000};  // of every exchange with DigiKey
  TokenSlot token;
  SharedTokenSource shared_token;  // unset: this process asks for its own token
  QuotaSlot quota;
  SharedQuota shared_quota;  // unset: this process counts alone
};

/// A client from DIGIKEY_CLIENT_ID, DIGIKEY_CLIENT_SECRET and DIGIKEY_API_ORIGIN as they are now
/// (and, in builds with tests, the time limit ORVANE_TEST_DIGIKEY_TIMEOUT_MS).
DigikeyClient digikey_client_from_env();
