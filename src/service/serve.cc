#include "service/serve.h"

#include <string>

#include "base/console.h"
#include "base/web_fonts.h"
#include "digikey/client.h"
#include "net/http_server.h"
#include "service/landing.h"
#include "service/routes.h"

namespace {

void route_line(std::string_view route, std::string_view description) {
  info_line("  " + std::string(ansi::cyan) + std::string(route) + std::string(ansi::reset) + std::string(description));
}

}  // namespace

Result<Ok> run_serve(const ServeArgs& args) {
  DigikeyClient client = digikey_client_from_env();
  ServiceContext context;
  context.configured = has_credentials(client.credentials);
  context.digikey = live_digikey_api(client);
  context.landing_page = landing_template(font_origin_setting());
  if (!context.configured)
    warn_line("DIGIKEY_CLIENT_ID / DIGIKEY_CLIENT_SECRET not set — service will return errors for live queries.");

  HttpServerLimits limits;
  limits.refusal = [](unsigned status, const std::string& message) { return error_response(status, message); };
  auto server = http_listen("0.0.0.0", args.port, std::move(limits));
  if (!server) return std::unexpected(server.error());
  context.port = server->port;

  ok_line("orvane-digikey backend listening on port " + std::to_string(context.port));
  route_line("GET  /health", "  — health check + live API ping");
  route_line("GET  /search?keyword=...", "  — keyword/MPN search");
  route_line("GET  /part?partNumber=...", "  — part lookup");
  route_line("POST /", "  — action-based API");

  return http_serve(*server, [&](const HttpServerRequest& request) { return handle_request(context, request); });
}
