#pragma once
// The service's HTTP API: one request in, one answer out.
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

#include "net/http_server.h"
#include "net/worker_pool.h"
#include "bom/bom_request.h"
#include "service/bom_pricing.h"
#include "service/cache.h"
#include "service/health.h"
#include "service/inflight.h"
#include "service/mcp_calls.h"
#include "service/metrics.h"
#include "mcp/mcp_tools.h"

/// Longer keywords and part numbers are refused before the cache or DigiKey sees them:
/// each one asked would otherwise hold its size in the cache for ten minutes.
inline constexpr std::size_t MAX_QUERY_BYTES = 1024;

/// The largest body of an action other than "bom", whose BOM text may take up to 2 MiB.
inline constexpr std::size_t MAX_ACTION_BYTES = 1024 * 1024;
/// The body cap of the server: a 2 MiB BOM text however its escaping into JSON grows it ("\u0001" is six
/// bytes for one), with room for the other members. The text itself is held to 2 MiB once decoded.
inline constexpr std::size_t MAX_BOM_BODY_BYTES = 6 * MAX_BOM_BYTES + 64 * 1024;

class BomQueue;

/// Everything a request may use, created once at start-up.
struct ServiceContext {
  bool has_credentials = false;  // both DigiKey credentials are set
  bool demo = false;             // answers from the built-in catalogue; no credentials read
  uint16_t port = 0;
  DigikeyLocale locale;  // asked of DigiKey when a request names none (--site, --language, --currency)
  ResponseCache cache;
  DigikeyApi digikey;
  std::string landing_page;  // the template, fonts already settled
  /// Where DigiKey is asked (cache misses, the live health test), off the serving loop.
  /// Null asks in place, which only tests without a server do.
  WorkerPool* upstream = nullptr;
  InFlight inflight;     // cache misses being asked of DigiKey, by cache key
  bool coalesce = true;  // false: every miss asks DigiKey itself (for measurements)
  std::chrono::seconds health_ttl{30};  // how long a live test of GET /health is reused; 0: never
  LiveTestSlot live_test;
  ServiceMetrics metrics;
  std::function<QuotaView()> quota;  // what DigiKey said of the quota; unset in the demo
  /// Where BOMs are priced, a few at a time; each prices its lines on threads of its own, so a
  /// large BOM never holds the workers that answer searches. Null prices in place (tests).
  WorkerPool* bom_drivers = nullptr;
  /// Where BOMs of the "bom" action wait for a driver. Null runs them in place (tests).
  BomQueue* bom_queue = nullptr;
  OfferFlights offers;  // part look-ups of BOM lines under way, by store key
  Flights<CandidateLookup> candidates;  // substitutions and close-match searches under way, by store key
  /// Set: every route but the landing page and /metrics asks for it (see access_token.h).
  std::optional<std::string> access_token;
  McpTools mcp_tools;                // what POST /mcp calls; made on first use (service_mcp_tools)
  McpHttpCalls mcp_calls;            // the tools/call requests POST /mcp is running, for cancelling
  McpWrittenResults mcp_written;     // results of fresh answers POST /mcp gave, kept written
};

/// An answer with a compact JSON body and the JSON and CORS headers.
HttpAnswer json_response(unsigned status, const nlohmann::json& body);
/// The same for JSON text that is already written (a cached answer).
HttpAnswer json_response(unsigned status, JsonText body);
/// The same for JSON text written here.
HttpAnswer json_response(unsigned status, std::string body);
/// {"error": message} with the JSON and CORS headers.
HttpAnswer error_response(unsigned status, const std::string& message);

/// The path a request is routed by: the target before '?', trailing '/' removed, "/" when empty.
std::string route_path(std::string_view target);

HttpAnswer handle_request(ServiceContext& context, const HttpServerRequest& request);

/// The live test's outcome when DigiKey need not be asked now: during the pause after a 429, or a
/// test recent enough to reuse. Never waits.
std::optional<LiveTest> live_test_at_hand(ServiceContext& c);
/// Asks DigiKey's test query and keeps the outcome for reuse. Waits on DigiKey: for a worker.
LiveTest run_live_test(ServiceContext& c);
/// The health report of GET /health, live test included when the service is configured. May wait
/// on DigiKey: for a worker.
HealthAnswer health_with_live_test(ServiceContext& c);

/// The answer of `work`, which waits on DigiKey, made on a worker while the connection is parked.
HttpAnswer on_upstream(ServiceContext& c, std::function<HttpAnswer()> work);

/// Counts a search or part answer had through the cache (hit, miss, stale), as the routes do.
void count_lookup(ServiceMetrics& metrics, const DigikeyResult<CachedAnswer>& result);
