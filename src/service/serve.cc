/*
 * Starts the backend. run_serve checks each environment and command-line setting in turn and stops
 * at the first that fails. It then fills one ServiceContext and picks where answers come from: the
 * built-in catalogue with --demo, a DigiKey client read from the environment otherwise. It also
 * picks where answers are kept: Redis, a SQLite file or memory. serve builds the landing page,
 * binds the listener, prints the routes and makes the worker pools and BOM queue as locals whose
 * addresses go into the context. Those addresses hold only while http_serve runs, and serve
 * returns only once the server stops.
 */
#include "service/serve.h"

#include <memory>
#include <string>

#include "base/console.h"
#include "base/env_text.h"
#include "base/web_fonts.h"
#include "demo/demo_catalogue.h"
#include "digikey/client.h"
#include "digikey/quota.h"
#include "net/http_server.h"
#include "net/worker_pool.h"
#include "service/access_token.h"
#include "service/bom_queue.h"
#include "service/landing.h"
#include "service/mcp_refusal.h"
#include "store/redis_setup.h"
#include "store/redis_url.h"
#include "service/routes.h"
#include "service/settings.h"
#include "store/sqlite_store.h"
#include "store/store_keys.h"

namespace {

// The catalogue's answers carry no DigiKey status.
template <class T>
DigikeyResult<T> without_status(Result<T> result) {
  // A failed catalogue answer becomes a DigikeyError with no status and the same message, moved
  // over; a success is moved through as it is.
  if (!result) return std::unexpected(DigikeyError{std::nullopt, std::move(result.error())});
  return std::move(*result);
}

// Every lambda holds its own copy of the shared_ptr, so the catalogue lives as long as any copy of
// the api. Each ignores the locale, since run_serve refuses any demo currency but USD.
DigikeyApi demo_digikey_api(std::shared_ptr<const DemoCatalogue> catalogue) {
  DigikeyApi api;
  api.keyword_search = [catalogue](const std::string& keyword, uint32_t limit, bool in_stock_only,
                                   const DigikeyLocale&) {
    return without_status(demo_keyword_search(*catalogue, keyword, limit, in_stock_only));
  };
  api.part_lookup = [catalogue](const std::string& part_number, const DigikeyLocale&) {
    return without_status(demo_part_lookup(*catalogue, part_number));
  };
  // Unlike the others this is not passed through without_status, so demo_test_count's result must
  // already convert to DigikeyResult<uint64_t>.
  api.test_query = [catalogue]() -> DigikeyResult<uint64_t> { return demo_test_count(*catalogue); };
  api.part_offer = [catalogue](const std::string& part_number, const DigikeyLocale&) {
    return without_status(demo_part_offer(*catalogue, part_number));
  };
  api.substitutes = [catalogue](const std::string& part_number, const DigikeyLocale&) {
    return without_status(demo_substitutes(*catalogue, part_number));
  };
  return api;
}

// The route is printed in cyan and the description follows it; the descriptions below bring their
// own leading spaces.
void route_line(std::string_view route, std::string_view description) {
  info_line("  " + std::string(ansi::cyan) + std::string(route) + std::string(ansi::reset) + std::string(description));
}

// BOMs priced at once; more wait their turn.
constexpr unsigned BOM_DRIVERS = 2;
// The longest a JSON BOM waits for a driver before it is refused: under the 30 s clients give an action,
// so they read the refusal rather than time out.
constexpr std::chrono::seconds BOM_MAX_WAIT{25};

// Binds and serves until the server stops; `context` already knows where answers come from.
Result<Ok> serve(ServiceContext& context, uint16_t port, unsigned upstream_threads, HttpServerLimits limits) {
  // /mcp speaks JSON-RPC even when the server refuses for it (413 for a body too large).
  limits.refusal = [](unsigned status, const std::string& message, const std::string& target) {
    // The target goes through route_path as requests do, so "/mcp/" and "/mcp?x=1" also get the
    // JSON-RPC refusal; every other path gets {"error": message}.
    return route_path(target) == "/mcp" ? mcp_refusal(status, message) : error_response(status, message);
  };
  // Built once, before listening, from the store's place, the answer TTL, whether an access token
  // is set and the default locale.
  context.landing_page =
      landing_template(font_origin_setting(), {.store = context.cache.store.place,
                                               .ttl = context.cache.ttl,
                                               .access_token = context.access_token.has_value(),
                                               .locale = context.locale});

  // The server listens on all interfaces; context.port takes the port the server reports, and that
  // is the port printed below.
  auto server = http_listen("0.0.0.0", port, std::move(limits));
  if (!server) return std::unexpected(server.error());
  context.port = server->port;

  ok_line("orvane-digikey backend listening on port " + std::to_string(context.port) +
          (context.demo ? " — demo catalogue, no DigiKey calls" : ""));
  route_line("GET  /health", "  — health check + live API ping");
  route_line("GET  /search?keyword=...", "  — keyword/MPN search");
  route_line("GET  /part?partNumber=...", "  — part lookup");
  route_line("POST /", "  — action-based API");
  route_line("POST /mcp", "  — MCP server for AI agents");
  if (context.access_token)
    info_line("  Every route but GET / and GET /metrics asks for the access token (Authorization: Bearer).");
  if (!is_default_locale(context.locale))
    info_line("  DigiKey is asked in " + locale_text(context.locale) + " (site/language/currency) unless a request "
              "names its own.");

  // These pools and the queue live on this frame, so the pointers put into the context are good
  // only until http_serve returns.
  WorkerPool upstream(upstream_threads);
  context.upstream = &upstream;
  WorkerPool bom_drivers(BOM_DRIVERS);
  context.bom_drivers = &bom_drivers;
  // Gone before the drivers, so nothing starts on them while they finish what runs.
  BomQueue bom_queue(bom_drivers, BOM_DRIVERS, BOM_MAX_WAIT);
  context.bom_queue = &bom_queue;
  // Each request gets the same context by reference; serve returns http_serve's result when the
  // server stops.
  return http_serve(*server, [&](const HttpServerRequest& request) { return handle_request(context, request); });
}

// The store the arguments name, for answers of `kind` (answer_kind). A file or a Redis that cannot be used
// costs one warning, never the service.
AnswerStore open_store(ServiceContext& context, const std::optional<std::string>& file,
                       const std::shared_ptr<RedisLink>& redis, const std::string& kind) {
  // Redis wins over a file. run_serve sets only one of the two, and a memory store is used when
  // neither is set.
  if (redis) return open_redis_store(redis, context.cache.ttl, kind);
  if (!file) return memory_store();
  auto store = std::make_shared<SqliteStore>();
  store->path = *file;
  store->kind = kind;
  // The path is copied and the context is taken by reference. Each later failure of the open file
  // counts a store error and prints a warning.
  store->on_failure = [&context, path = *file](const std::string& error) {
    ++context.metrics.store_errors;
    warn_line("cache file " + path + " failed: " + error + "; keeping answers in memory only");
  };
  // When the file cannot be opened, the store falls back to a memory store over the SqliteStore's
  // `memory` member, and the error is counted once.
  if (auto opened = open_sqlite_file(*store); !opened) {
    ++context.metrics.store_errors;
    warn_line("cache file " + *file + ": " + opened.error() + "; keeping answers in memory only");
    return memory_store(store->memory);
  }
  return sqlite_store(store);
}

}  // namespace

Result<Ok> run_serve(const ServeArgs& args) {
  // Every setting below is checked before anything is opened; the first bad one ends run_serve
  // with its own message.
  auto threads = upstream_threads(env_text("ORVANE_UPSTREAM_THREADS"));
  if (!threads) return std::unexpected(threads.error());
  HttpServerLimits limits;
  // Bodies default to 1 MiB. body_cap raises this to six times the BOM limit plus 64 KiB only for
  // POST / and POST /mcp. Because the path goes through route_path, POST "/mcp/" gets the larger
  // cap too.
  limits.max_body = MAX_ACTION_BYTES;
  // Only the routes that take a BOM take its larger body.
  limits.body_cap = [](std::string_view method, std::string_view target) {
    const std::string path = route_path(target);
    return method == "POST" && (path == "/" || path == "/mcp") ? MAX_BOM_BODY_BYTES : MAX_ACTION_BYTES;
  };
  // The per-address limit defaults to the server's current value and can never go above its total
  // connection limit.
  auto per_address = connections_per_address_setting(env_text("ORVANE_MAX_CONN_PER_IP"),
                                                     limits.max_connections_per_address, limits.max_connections);
  if (!per_address) return std::unexpected(per_address.error());
  limits.max_connections_per_address = *per_address;
  std::optional<RedisUrl> redis_url;
  // A Redis URL leaves this as a success holding nothing, so the later *file is always valid, and
  // open_store takes Redis first.
  Result<std::optional<std::string>> file = std::nullopt;
  if (is_redis_url(args.cache)) {
    auto url = parse_redis_url(args.cache);
    if (!url) return std::unexpected("--cache: invalid Redis URL: " + url.error());
    redis_url = *url;
  } else {
    file = cache_file(args.cache);
    if (!file) return std::unexpected("--cache: invalid value '" + args.cache + "': " + file.error());
  }
  auto ttl = cache_ttl_setting(env_text("ORVANE_CACHE_TTL_S"));
  if (!ttl) return std::unexpected(ttl.error());
  auto coalesce = coalesce_setting(env_text("ORVANE_COALESCE"));
  if (!coalesce) return std::unexpected(coalesce.error());
  auto health_ttl = health_ttl_setting(env_text("ORVANE_HEALTH_TTL_S"));
  if (!health_ttl) return std::unexpected(health_ttl.error());
  auto access_token = access_token_setting(args.token_file);
  if (!access_token) return std::unexpected(access_token.error());
  auto locale = locale_setting(args.locale);
  if (!locale) return std::unexpected(locale.error());
  // The demo catalogue has USD prices only, so any other currency is refused before the context is
  // made.
  if (args.demo && locale->currency != "USD")
    return std::unexpected("the demo catalogue is priced in US dollars only: leave --currency and "
                           "DIGIKEY_LOCALE_CURRENCY unset, or USD");

  ServiceContext context;
  context.cache.ttl = *ttl;
  context.coalesce = *coalesce;
  context.health_ttl = *health_ttl;
  context.access_token = std::move(*access_token);
  context.locale = *locale;
  std::shared_ptr<RedisLink> redis;
  // The Redis link is opened before the demo branch, so demo and live both use it; each link
  // failure counts a store error.
  if (redis_url) redis = open_redis_link(*redis_url, [&context] { ++context.metrics.store_errors; });
  if (args.demo) {
    auto catalogue = builtin_demo_catalogue();
    if (!catalogue) return std::unexpected("demo catalogue: " + catalogue.error());
    context.demo = true;
    context.digikey = demo_digikey_api(std::make_shared<const DemoCatalogue>(std::move(*catalogue)));
    // Demo answers are stored under answer_kind(nullopt), while live answers take the kind of the
    // client's origin.
    context.cache.store = open_store(context, *file, redis, answer_kind(std::nullopt));
    return serve(context, args.port, *threads, std::move(limits));
  }
  // The service's one DigiKey client, shared by every request for the life of the process.
  DigikeyClient client = digikey_client_from_env();
  // Every DigiKey request goes through metered_send, so its traffic is counted in context.metrics.
  client.send = metered_send(context.metrics, http_send);
  if (redis) share_through_redis(client, redis);
  context.has_credentials = has_credentials(client.credentials);
  context.digikey = live_digikey_api(client);
  // The quota lambda captures the local client by reference. That works because serve below
  // returns only after serving stops, while client is still in scope.
  context.quota = [&client] { return quota_view(client); };
  // Missing credentials only warn: the service still starts, and live queries then fail.
  if (!context.has_credentials)
    warn_line("DIGIKEY_CLIENT_ID / DIGIKEY_CLIENT_SECRET not set — service will return errors for live queries.");
  // A client with no origin gives answer_kind an empty string.
  context.cache.store = open_store(context, *file, redis, answer_kind(client.origin.value_or("")));
  return serve(context, args.port, *threads, std::move(limits));
}
