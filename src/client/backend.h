#pragma once
// The service's client, used by the one-shot commands and by the app: which backend, how its
// URLs are joined, the action bodies, health, and the time limits.
#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "base/result.h"
#include "net/http_client.h"

/// A service started with `serve` on this machine and its default port.
inline constexpr std::string_view DEFAULT_BACKEND = "http://127.0.0.1:8777";

/// Time limits of the backend requests, each for the whole exchange.
struct BackendLimits {
  std::chrono::milliseconds probe{2000};
  std::chrono::milliseconds action{30000};
  /// A streamed BOM, which prices line after line for as long as DigiKey takes (its connection: `action`).
  std::chrono::milliseconds bom{std::chrono::minutes(30)};
  std::chrono::milliseconds health{10000};
};

/// Whose rules a request follows. The one-shot commands join "health" onto the base with one
/// "/" and count an error status as unreachable; the app appends "/health" as it is and passes
/// any answer on (a service without credentials answers its health with 500). Each keeps its own.
enum class BackendFace { one_shot, app };

/// One backend as a face reaches it: the base URL, used as supplied and only joined.
struct Backend {
  std::string base;
  BackendFace face = BackendFace::one_shot;
  BackendLimits limits = {};
  HttpSend send = http_send;
  HttpSendLines send_lines = http_send_lines;  // streamed answers
  std::optional<std::string> token;  // sent as "Authorization: Bearer {token}" with every request
};

/// ORVANE_API_TOKEN: the access token a shared backend asks for; nothing when unset or empty.
std::optional<std::string> api_token_setting();

/// The named backend (--api / DIGIKEY_API, unless empty), else the local default backend when
/// its /health answers below 400 (asked with `token`, when there is one), else nothing: direct mode.
std::optional<std::string> resolve_backend(const std::optional<std::string>& api, const HttpSend& send = http_send,
                                           const BackendLimits& limits = {},
                                           const std::optional<std::string>& token = std::nullopt);

/// The named backend unless empty, else the default one, without asking either.
std::string named_or_default_backend(const std::optional<std::string>& api);

/// Where actions go: the base with one trailing "/".
std::string action_url(const std::string& base);
/// Where health is asked, by the face's rule.
std::string health_url(const std::string& base, BackendFace face);

nlohmann::json search_action(const std::string& keyword, uint64_t limit, bool in_stock_only);
nlohmann::json part_action(const std::string& part_number);

/// The service's answer to an action.
struct ActionAnswer {
  nlohmann::json body;
  /// Its Age and Cache-Status headers as received, for faces that pass them on.
  std::vector<HttpHeader> cache_headers;
};

/// POSTs an action body; any answer that is JSON is returned, whatever its status, but for 401: a
/// backend that asks for an access token fails with what to set.
Result<ActionAnswer> post_action(const Backend& backend, const nlohmann::json& body);

/// POSTs an action asking for a streamed answer (NDJSON), handing each line to `on_line` as it
/// arrives; false from it ends the exchange, and so does false from `go_on` (optional), asked now and
/// then while nothing arrives. Nothing when the answer was streamed; an answer that was not (an error
/// of the backend) is returned whole, read as JSON.
Result<std::optional<nlohmann::json>> post_action_lines(const Backend& backend, const nlohmann::json& body,
                                                        const std::function<bool(std::string_view line)>& on_line,
                                                        const std::function<bool()>& go_on = {});

/// An expired answer the service gave because DigiKey could not answer: how old, and why.
struct Staleness {
  uint64_t age_s = 0;
  std::string reason;
  bool operator==(const Staleness&) const = default;
};

/// Read from the service's own entry of Cache-Status ("orvane-digikey; hit; fwd=stale;
/// detail=...") and Age; nothing for a fresh answer.
std::optional<Staleness> staleness(const std::vector<HttpHeader>& headers);

/// "stale, 12 min old: DigiKey rate limit", for verdicts.
std::string stale_note(const Staleness& stale);

/// GETs the health document, by the face's rule; a 401 fails as in post_action.
Result<nlohmann::json> fetch_backend_health(const Backend& backend);

/// The string `error` member with which the service refuses an action, bounded and made inert
/// as every text from outside (outside_text).
std::optional<std::string> answer_error(const nlohmann::json& answer);
