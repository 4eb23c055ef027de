#pragma once
// The service's counters, read by GET /metrics in Prometheus' text format (version 0.0.4).
#include <array>
#include <atomic>
#include <cstdint>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <tuple>

#include "digikey/quota.h"
#include "net/http_client.h"

/// Upper bounds, in seconds, of the DigiKey latency histogram's buckets (+Inf follows).
inline constexpr std::array<double, 10> LATENCY_BUCKETS = {0.05, 0.1, 0.25, 0.5, 1, 2.5, 5, 10, 20, 30};

/// Labels come from fixed sets, so no request can add series of its own.
enum class MetricMethod { get, post, options, head, other };
enum class MetricRoute { root, search, part, health, metrics, mcp, other };

/// Updated from the serving loop and the workers. The counters are atomic; the maps are
/// guarded by `lock`, held only for an update or a copy.
struct ServiceMetrics {
  std::atomic<uint64_t> cache_hits{0};       // fresh answers from the store
  std::atomic<uint64_t> cache_misses{0};     // questions DigiKey was asked
  std::atomic<uint64_t> coalesced_waits{0};  // requests that waited for another's question
  std::atomic<uint64_t> store_errors{0};

  std::mutex lock;
  std::map<std::tuple<MetricMethod, MetricRoute, unsigned>, uint64_t> requests;  // by method, route, status
  std::map<std::string, uint64_t> stale_answers;                                 // by reason
  std::map<std::pair<std::string, std::string>, uint64_t> digikey_calls;         // by endpoint, outcome
  std::array<uint64_t, LATENCY_BUCKETS.size()> latency_buckets{};               // not cumulative
  uint64_t latency_count = 0;
  double latency_sum = 0;
};

MetricMethod metric_method(std::string_view method);
/// The route of a normalised path; anything unknown is "other".
MetricRoute metric_route(std::string_view path);

void count_request(ServiceMetrics& metrics, MetricMethod method, MetricRoute route, unsigned status);
void count_stale(ServiceMetrics& metrics, const std::string& reason);

/// `send` with every exchange counted by endpoint (token, search, details) and outcome
/// (ok, client_error, rate_limited, server_error, timeout, unreachable), and timed.
HttpSend metered_send(ServiceMetrics& metrics, HttpSend send);

/// What the scrape needs besides the counters.
struct MetricsSnapshot {
  std::size_t cache_entries = 0;
  std::optional<QuotaView> quota;  // none in the demo, which asks no DigiKey
};

/// The exposition text: every family with its HELP and TYPE, label values escaped.
std::string metrics_text(ServiceMetrics& metrics, const MetricsSnapshot& snapshot);
