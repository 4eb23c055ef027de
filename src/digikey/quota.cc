#include "digikey/quota.h"

#include "base/decimal.h"
#include "base/json_members.h"

using std::chrono::seconds;

namespace {

std::optional<uint64_t> header_number(const HttpResponse& response, std::string_view name) {
  auto value = find_header(response.headers, name);
  return value ? read_decimal(*value, UINT64_MAX) : std::nullopt;
}

seconds retry_after(const HttpResponse& response) {
  auto n = header_number(response, "Retry-After");
  if (!n) return DEFAULT_RETRY_AFTER;
  return seconds(std::min<uint64_t>(*n, MAX_RETRY_AFTER.count()));
}

int64_t utc_day(const DigikeyClient& client) {
  return std::chrono::floor<std::chrono::days>(client.today()).time_since_epoch().count();
}

// Whole seconds until `until`, rounded up: "retry after 0 s" would invite a refused call.
seconds seconds_left(std::chrono::steady_clock::time_point now, std::chrono::steady_clock::time_point until) {
  return std::chrono::ceil<seconds>(until - now);
}

void put_known(nlohmann::json& out, const char* name, const std::optional<uint64_t>& value) {
  if (value) out[name] = *value;
}


}  // namespace

DigikeyError rate_limit_error(seconds retry_after) {
  return DigikeyError{.status = 429,
                      .message = "DigiKey rate limit reached; retry after " + std::to_string(retry_after.count()) + " s",
                      .outage = DigikeyOutage::rate_limit,
                      .retry_after = retry_after};
}

std::optional<DigikeyError> rate_limit_pause(DigikeyClient& client) {
  const auto now = client.now();
  std::lock_guard hold(client.quota.lock);
  const auto& until = client.quota.paused_until;
  if (!until || now >= *until) return std::nullopt;
  return rate_limit_error(seconds_left(now, *until));
}

std::optional<DigikeyError> count_call(DigikeyClient& client) {
  if (client.shared_quota.take_call)
    if (auto wait = client.shared_quota.take_call()) {
      const auto now = client.now();
      std::lock_guard hold(client.quota.lock);
      client.quota.paused_until = now + *wait;
      return rate_limit_error(*wait);
    }
  const int64_t day = utc_day(client);
  std::lock_guard hold(client.quota.lock);
  if (client.quota.day != day) {
    client.quota.day = day;
    client.quota.calls_today = 0;
  }
  ++client.quota.calls_today;
  return std::nullopt;
}

std::optional<DigikeyError> record_answer(DigikeyClient& client, const HttpResponse& response) {
  const auto limit = header_number(response, "X-RateLimit-Limit");
  const auto remaining = header_number(response, "X-RateLimit-Remaining");
  const auto burst_limit = header_number(response, "X-BurstLimit-Limit");
  const auto burst_remaining = header_number(response, "X-BurstLimit-Remaining");
  const auto now = client.now();
  const seconds wait = retry_after(response);
  {
    std::lock_guard hold(client.quota.lock);
    QuotaSlot& q = client.quota;
    if (limit) q.limit = limit;
    if (remaining) q.remaining = remaining;
    if (burst_limit) q.burst_limit = burst_limit;
    if (burst_remaining) q.burst_remaining = burst_remaining;
    if (response.status != 429) return std::nullopt;
    q.paused_until = now + wait;
  }
  if (client.shared_quota.stop) client.shared_quota.stop(wait);
  return rate_limit_error(wait);
}

QuotaView quota_view(DigikeyClient& client) {
  const auto now = client.now();
  const int64_t day = utc_day(client);
  auto shared_today = client.shared_quota.calls_today ? client.shared_quota.calls_today() : std::nullopt;
  std::lock_guard hold(client.quota.lock);
  const QuotaSlot& q = client.quota;
  QuotaView view{.limit = q.limit,
                 .remaining = q.remaining,
                 .burst_limit = q.burst_limit,
                 .burst_remaining = q.burst_remaining,
                 .calls_today = shared_today ? *shared_today : q.day == day ? q.calls_today : 0};
  if (q.paused_until && now < *q.paused_until)
    view.retry_after_s = static_cast<uint64_t>(seconds_left(now, *q.paused_until).count());
  return view;
}

nlohmann::json quota_json(const QuotaView& quota) {
  nlohmann::json out = {{"calls_today", quota.calls_today}};
  put_known(out, "limit", quota.limit);
  put_known(out, "remaining", quota.remaining);
  put_known(out, "retry_after_s", quota.retry_after_s);
  return out;
}

QuotaView quota_from_json(const nlohmann::json& value) {
  return QuotaView{.limit = whole_number_member(value, "limit"),
                   .remaining = whole_number_member(value, "remaining"),
                   .retry_after_s = whole_number_member(value, "retry_after_s"),
                   .calls_today = whole_number_member(value, "calls_today").value_or(0)};
}

std::optional<std::string> quota_line(const QuotaView& quota) {
  std::string line;
  if (quota.limit && quota.remaining)
    line = std::to_string(*quota.remaining) + " of " + std::to_string(*quota.limit) + " left today";
  if (quota.retry_after_s)
    line += (line.empty() ? "" : "; ") + std::string("rate limit reached, retry after ") +
            std::to_string(*quota.retry_after_s) + " s";
  if (line.empty()) return std::nullopt;
  return "DigiKey quota: " + line;
}
