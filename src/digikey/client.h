#pragma once
// The DigiKey client: what every call to DigiKey needs, built once from the settings and then
// shared by every caller, from any thread.
#include <chrono>
#include <expected>
#include <functional>
#include <mutex>
#include <optional>
#include <string>

#include "base/result.h"
#include "digikey/api_origin.h"
#include "net/http_client.h"

/// Why a DigiKey call failed: the HTTP status when DigiKey answered with one, and the text
/// the faces show.
struct DigikeyError {
  std::optional<long> status;
  std::string message;
  bool operator==(const DigikeyError&) const = default;
};

template <class T>
using DigikeyResult = std::expected<T, DigikeyError>;

using SteadyNow = std::function<std::chrono::steady_clock::time_point()>;

inline std::chrono::steady_clock::time_point steady_now() { return std::chrono::steady_clock::now(); }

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

struct DigikeyClient {
  DigikeyCredentials credentials;
  /// The API origin, checked once; a bad setting is then the answer to every call.
  Result<std::string> origin = std::string(DEFAULT_API_ORIGIN);
  HttpSend send = http_send;
  SteadyNow now = steady_now;
  TokenSlot token;
  SharedTokenSource shared_token;  // unset: this process asks for its own token
};

/// A client from DIGIKEY_CLIENT_ID, DIGIKEY_CLIENT_SECRET and DIGIKEY_API_ORIGIN as they are now.
DigikeyClient digikey_client_from_env();
