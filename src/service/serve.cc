#include "service/serve.h"

#include <charconv>
#include <cstdlib>
#include <string>

#include "main/console.h"
#include "net/http_server.h"
#include "net/url_origin.h"
#include "service/landing.h"
#include "service/routes.h"
#include "digikey/utf8.h"

namespace {

// Unset and not-valid-text both count as empty.
std::string env_text(const char* name) {
  const char* value = std::getenv(name);
  return value != nullptr && valid_utf8(value) ? value : "";
}

// ORVANE_FONT_ORIGIN when it is a plain http(s) origin; anything else would be injected into the page.
std::optional<std::string> font_origin_setting() {
  std::string setting = env_text("ORVANE_FONT_ORIGIN");
  if (setting.empty()) return std::nullopt;
  auto origin = plain_web_origin(setting);
  if (!origin) warn_line("ORVANE_FONT_ORIGIN is not an http(s)://host[:port] origin; the page loads no web fonts");
  return origin;
}

// ORVANE_MAX_CONN_PER_IP: how many connections one client address may hold; unset keeps `fallback`.
Result<unsigned> connections_per_address_setting(unsigned fallback, unsigned most) {
  std::string setting = env_text("ORVANE_MAX_CONN_PER_IP");
  if (setting.empty()) return fallback;
  unsigned n = 0;
  auto parsed = std::from_chars(setting.data(), setting.data() + setting.size(), n);
  if (parsed.ec != std::errc{} || parsed.ptr != setting.data() + setting.size() || n < 1 || n > most)
    return std::unexpected("ORVANE_MAX_CONN_PER_IP must be a whole number from 1 to " + std::to_string(most));
  return n;
}

void route_line(std::string_view route, std::string_view description) {
  info_line("  " + std::string(ansi::cyan) + std::string(route) + std::string(ansi::reset) + std::string(description));
}

}  // namespace

Result<Ok> run_serve(uint16_t port) {
  HttpServerLimits limits;
  auto per_address = connections_per_address_setting(limits.max_connections_per_address, limits.max_connections);
  if (!per_address) return std::unexpected(per_address.error());
  limits.max_connections_per_address = *per_address;
  limits.refusal = [](unsigned status, const std::string& message) { return error_response(status, message); };

  ServiceContext context;
  context.client_id = env_text("DIGIKEY_CLIENT_ID");
  context.client_secret = env_text("DIGIKEY_CLIENT_SECRET");
  context.digikey = live_digikey_api();
  context.landing_page = landing_template(font_origin_setting());
  if (context.client_id.empty() || context.client_secret.empty())
    warn_line("DIGIKEY_CLIENT_ID / DIGIKEY_CLIENT_SECRET not set — service will return errors for live queries.");

  auto server = http_listen("0.0.0.0", port, std::move(limits));
  if (!server) return std::unexpected(server.error());
  context.port = server->port;

  ok_line("orvane-digikey backend listening on port " + std::to_string(context.port));
  route_line("GET  /health", "  — health check + live API ping");
  route_line("GET  /search?keyword=...", "  — keyword/MPN search");
  route_line("GET  /part?partNumber=...", "  — part lookup");
  route_line("POST /", "  — action-based API");

  return http_serve(*server, [&](const HttpServerRequest& request) { return handle_request(context, request); });
}
