#pragma once
// DigiKey's quota as its answers state it (X-RateLimit-*, X-BurstLimit-*), the calls made today,
// and the pause after a 429: until Retry-After has passed, no request goes to DigiKey at all.
#include <chrono>
#include <cstdint>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

#include "digikey/client.h"
#include "net/http_client.h"

/// Without a Retry-After DigiKey's per-minute window is waited out; a longer one than a day is
/// cut to a day, so that no answer can silence the service for good.
inline constexpr std::chrono::seconds DEFAULT_RETRY_AFTER{60};
inline constexpr std::chrono::seconds MAX_RETRY_AFTER{86400};

/// "DigiKey rate limit reached; retry after {n} s", as a rate-limit outage.
DigikeyError rate_limit_error(std::chrono::seconds retry_after);

/// The rate-limit error while a 429 is being waited out; nothing when DigiKey may be asked.
std::optional<DigikeyError> rate_limit_pause(DigikeyClient& client);

/// Counts a product request about to be sent, in the calls of its UTC day. When the processes that
/// share the application must wait, the request is not counted: the rate-limit error comes instead,
/// and this process pauses for the same time.
std::optional<DigikeyError> count_call(DigikeyClient& client);

/// Records the quota headers of an answer; a 429 starts the pause and is returned as the error to give.
std::optional<DigikeyError> record_answer(DigikeyClient& client, const HttpResponse& response);

/// A copy of the quota for reports; a member is set only when it is known.
struct QuotaView {
  std::optional<uint64_t> limit, remaining;
  std::optional<uint64_t> burst_limit, burst_remaining;
  std::optional<uint64_t> retry_after_s;  // while calls are paused
  uint64_t calls_today = 0;
  bool operator==(const QuotaView&) const = default;
};

QuotaView quota_view(DigikeyClient& client);

/// {"calls_today", "limit", "remaining", "retry_after_s"}, each only when known.
nlohmann::json quota_json(const QuotaView& quota);
/// The same members read back; wrong types read as unknown.
QuotaView quota_from_json(const nlohmann::json& value);

/// "DigiKey quota: 812 of 1000 left today", and the pause if there is one; nothing when
/// neither is known.
std::optional<std::string> quota_line(const QuotaView& quota);
