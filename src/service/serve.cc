#include "service/serve.h"

#include <memory>
#include <string>

#include "demo/demo_catalogue.h"
#include "digikey/env_text.h"
#include "main/console.h"
#include "net/http_server.h"
#include "net/worker_pool.h"
#include "net/url_origin.h"
#include "service/landing.h"
#include "service/routes.h"

namespace {

// ORVANE_FONT_ORIGIN when it is a plain http(s) origin; anything else would be injected into the page.
std::optional<std::string> font_origin_setting() {
  std::string setting = env_text("ORVANE_FONT_ORIGIN").value_or("");
  if (setting.empty()) return std::nullopt;
  auto origin = plain_web_origin(setting);
  if (!origin) warn_line("ORVANE_FONT_ORIGIN is not an http(s)://host[:port] origin; the page loads no web fonts");
  return origin;
}

// Credentials are ignored: the catalogue is all the demo knows.
DigikeyApi demo_digikey_api(std::shared_ptr<const DemoCatalogue> catalogue) {
  DigikeyApi api;
  api.keyword_search = [catalogue](const std::string&, const std::string&, const std::string& keyword, uint32_t limit,
                                   bool in_stock_only) {
    return demo_keyword_search(*catalogue, keyword, limit, in_stock_only);
  };
  api.part_lookup = [catalogue](const std::string&, const std::string&, const std::string& part_number) {
    return demo_part_lookup(*catalogue, part_number);
  };
  api.test_query = [catalogue](const std::string&, const std::string&) -> Result<uint64_t> {
    return demo_test_count(*catalogue);
  };
  return api;
}

void route_line(std::string_view route, std::string_view description) {
  info_line("  " + std::string(ansi::cyan) + std::string(route) + std::string(ansi::reset) + std::string(description));
}

}  // namespace

Result<Ok> run_serve(uint16_t port, bool demo) {
  auto threads = upstream_threads(env_text("ORVANE_UPSTREAM_THREADS"));
  if (!threads) return std::unexpected(threads.error());
  ServiceContext context;
  // Declared after the context its jobs use, so it is joined first.
  WorkerPool upstream(*threads);
  context.upstream = &upstream;
  if (demo) {
    auto catalogue = builtin_demo_catalogue();
    if (!catalogue) return std::unexpected("demo catalogue: " + catalogue.error());
    context.demo = true;
    context.digikey = demo_digikey_api(std::make_shared<const DemoCatalogue>(std::move(*catalogue)));
  } else {
    // Unset and not-valid-text both count as unset.
    context.client_id = env_text("DIGIKEY_CLIENT_ID").value_or("");
    context.client_secret = env_text("DIGIKEY_CLIENT_SECRET").value_or("");
    context.digikey = live_digikey_api();
    if (context.client_id.empty() || context.client_secret.empty())
      warn_line("DIGIKEY_CLIENT_ID / DIGIKEY_CLIENT_SECRET not set — service will return errors for live queries.");
  }
  context.landing_page = landing_template(font_origin_setting());

  HttpServerLimits limits;
  limits.refusal = [](unsigned status, const std::string& message) { return error_response(status, message); };
  auto server = http_listen("0.0.0.0", port, std::move(limits));
  if (!server) return std::unexpected(server.error());
  context.port = server->port;

  ok_line("orvane-digikey backend listening on port " + std::to_string(context.port) +
          (demo ? " — demo catalogue, no DigiKey calls" : ""));
  route_line("GET  /health", "  — health check + live API ping");
  route_line("GET  /search?keyword=...", "  — keyword/MPN search");
  route_line("GET  /part?partNumber=...", "  — part lookup");
  route_line("POST /", "  — action-based API");

  return http_serve(*server, [&](const HttpServerRequest& request) { return handle_request(context, request); });
}
