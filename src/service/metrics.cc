#include "service/metrics.h"

#include <charconv>
#include <chrono>

namespace {

const char* method_label(MetricMethod m) {
  switch (m) {
    case MetricMethod::get: return "GET";
    case MetricMethod::post: return "POST";
    case MetricMethod::options: return "OPTIONS";
    case MetricMethod::head: return "HEAD";
    case MetricMethod::other: break;
  }
  return "other";
}

const char* route_label(MetricRoute r) {
  switch (r) {
    case MetricRoute::root: return "/";
    case MetricRoute::search: return "/search";
    case MetricRoute::part: return "/part";
    case MetricRoute::health: return "/health";
    case MetricRoute::metrics: return "/metrics";
    case MetricRoute::mcp: return "/mcp";
    case MetricRoute::other: break;
  }
  return "other";
}

std::string endpoint_of(const std::string& url) {
  std::string_view path = std::string_view(url).substr(0, url.find('?'));
  if (path.ends_with("/v1/oauth2/token")) return "token";
  if (path.ends_with("/search/keyword")) return "search";
  if (path.ends_with("/productdetails")) return "details";
  return "other";
}

std::string outcome_of(const Result<HttpResponse>& response) {
  if (!response) return is_timeout(response.error()) ? "timeout" : "unreachable";
  if (response->status == 429) return "rate_limited";
  if (response->status >= 500) return "server_error";
  if (response->status >= 400) return "client_error";
  return "ok";
}

std::string number(double value) {
  char buf[32];
  auto [end, ec] = std::to_chars(buf, buf + sizeof buf, value);
  return ec == std::errc{} ? std::string(buf, end) : "0";
}

std::string escaped(std::string_view value) {
  std::string out;
  for (char c : value) {
    if (c == '\\') out += "\\\\";
    else if (c == '"') out += "\\\"";
    else if (c == '\n') out += "\\n";
    else out += c;
  }
  return out;
}

struct Exposition {
  std::string text;

  void family(const char* name, const char* type, const char* help) {
    text += std::string("# HELP ") + name + " " + help + "\n# TYPE " + name + " " + type + "\n";
  }
  void sample(const std::string& name, const std::string& labels, const std::string& value) {
    text += name;
    if (!labels.empty()) text += "{" + labels + "}";
    text += " " + value + "\n";
  }
  void sample(const std::string& name, const std::string& labels, uint64_t value) {
    sample(name, labels, std::to_string(value));
  }
};

std::string label(const char* name, std::string_view value) { return std::string(name) + "=\"" + escaped(value) + "\""; }

}  // namespace

MetricMethod metric_method(std::string_view method) {
  if (method == "GET") return MetricMethod::get;
  if (method == "POST") return MetricMethod::post;
  if (method == "OPTIONS") return MetricMethod::options;
  if (method == "HEAD") return MetricMethod::head;
  return MetricMethod::other;
}

MetricRoute metric_route(std::string_view path) {
  if (path == "/") return MetricRoute::root;
  if (path == "/search") return MetricRoute::search;
  if (path == "/part") return MetricRoute::part;
  if (path == "/health") return MetricRoute::health;
  if (path == "/metrics") return MetricRoute::metrics;
  if (path == "/mcp") return MetricRoute::mcp;
  return MetricRoute::other;
}

void count_request(ServiceMetrics& metrics, MetricMethod method, MetricRoute route, unsigned status) {
  std::lock_guard hold(metrics.lock);
  ++metrics.requests[{method, route, status}];
}

void count_stale(ServiceMetrics& metrics, const std::string& reason) {
  std::lock_guard hold(metrics.lock);
  ++metrics.stale_answers[reason];
}

HttpSend metered_send(ServiceMetrics& metrics, HttpSend send) {
  return [&metrics, send = std::move(send)](const HttpRequest& request) {
    const auto start = std::chrono::steady_clock::now();
    Result<HttpResponse> response = send(request);
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    std::lock_guard hold(metrics.lock);
    ++metrics.digikey_calls[{endpoint_of(request.url), outcome_of(response)}];
    for (size_t i = 0; i < LATENCY_BUCKETS.size(); ++i)
      if (seconds <= LATENCY_BUCKETS[i]) {
        ++metrics.latency_buckets[i];
        break;
      }
    ++metrics.latency_count;
    metrics.latency_sum += seconds;
    return response;
  };
}

std::string metrics_text(ServiceMetrics& metrics, const MetricsSnapshot& snapshot) {
  Exposition out;
  {
    std::lock_guard hold(metrics.lock);
    out.family("orvane_http_requests_total", "counter", "Requests answered, by method, route and status.");
    for (const auto& [labels, n] : metrics.requests) {
      const auto& [method, route, status] = labels;
      out.sample("orvane_http_requests_total",
                 label("method", method_label(method)) + "," + label("route", route_label(route)) + "," +
                     label("status", std::to_string(status)),
                 n);
    }
    out.family("orvane_cache_stale_answers_total", "counter",
               "Expired answers given because DigiKey could not answer, by reason.");
    for (const auto& [reason, n] : metrics.stale_answers)
      out.sample("orvane_cache_stale_answers_total", label("reason", reason), n);

    out.family("orvane_digikey_requests_total", "counter", "Requests sent to DigiKey, by endpoint and outcome.");
    for (const auto& [labels, n] : metrics.digikey_calls)
      out.sample("orvane_digikey_requests_total", label("endpoint", labels.first) + "," + label("outcome", labels.second),
                 n);

    const char* latency = "orvane_digikey_request_duration_seconds";
    out.family(latency, "histogram", "Time DigiKey took to answer, or to fail.");
    uint64_t cumulative = 0;
    for (size_t i = 0; i < LATENCY_BUCKETS.size(); ++i) {
      cumulative += metrics.latency_buckets[i];
      out.sample(std::string(latency) + "_bucket", label("le", number(LATENCY_BUCKETS[i])), cumulative);
    }
    out.sample(std::string(latency) + "_bucket", label("le", "+Inf"), metrics.latency_count);
    out.sample(std::string(latency) + "_sum", "", number(metrics.latency_sum));
    out.sample(std::string(latency) + "_count", "", metrics.latency_count);
  }

  out.family("orvane_cache_hits_total", "counter", "Questions answered with a fresh stored answer.");
  out.sample("orvane_cache_hits_total", "", metrics.cache_hits.load());
  out.family("orvane_cache_misses_total", "counter", "Questions without a fresh stored answer that DigiKey was asked.");
  out.sample("orvane_cache_misses_total", "", metrics.cache_misses.load());
  out.family("orvane_coalesced_waits_total", "counter",
             "Requests that waited for the same question already put to DigiKey (a search, a look-up or the live "
             "health test) instead of asking again.");
  out.sample("orvane_coalesced_waits_total", "", metrics.coalesced_waits.load());
  out.family("orvane_store_errors_total", "counter", "Failures of the cache store's file.");
  out.sample("orvane_store_errors_total", "", metrics.store_errors.load());
  out.family("orvane_cache_entries", "gauge", "Answers held in memory, expired ones included.");
  out.sample("orvane_cache_entries", "", snapshot.cache_entries);

  if (snapshot.quota) {
    const QuotaView& q = *snapshot.quota;
    auto gauge = [&out](const char* name, const char* help, const std::optional<uint64_t>& value) {
      out.family(name, "gauge", help);
      if (value) out.sample(name, "", *value);
    };
    gauge("orvane_digikey_quota_limit", "X-RateLimit-Limit of DigiKey's last answer.", q.limit);
    gauge("orvane_digikey_quota_remaining", "X-RateLimit-Remaining of DigiKey's last answer.", q.remaining);
    gauge("orvane_digikey_burst_limit", "X-BurstLimit-Limit of DigiKey's last answer that had one.", q.burst_limit);
    gauge("orvane_digikey_burst_remaining", "X-BurstLimit-Remaining of DigiKey's last answer that had one.",
          q.burst_remaining);
    gauge("orvane_digikey_retry_after_seconds", "Seconds until DigiKey may be asked again after a 429; 0 when it may.",
          q.retry_after_s.value_or(0));
    gauge("orvane_digikey_calls_today", "Product requests sent to DigiKey since 00:00 UTC.", q.calls_today);
  }
  return out.text;
}
