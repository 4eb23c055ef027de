#include "app/mod/app_server.h"

#include "app/mod/app_http.h"
#include "app/mod/bom_routes.h"
#include "app/mod/origin.h"
#include "app/mod/page.h"
#include "app/mod/routes.h"
#include "app/tab/workspace_tab.h"
#include "app_icon_svg.h"
#include "base/console.h"
#include "base/env_text.h"
#include "base/web_fonts.h"
#include "client/backend.h"
#include "net/worker_pool.h"

using nlohmann::json;

namespace {

// Loopback only: /shutdown and the eval channel take no credentials.
constexpr const char* BIND_HOST = "127.0.0.1";

// BOMs priced at once, each waiting on the backend for as long as its pricing takes; more wait their turn.
constexpr unsigned BOM_PRICINGS = 4;

void starting_line(uint16_t port, const std::string& backend) {
  ok_line("DigiKey app starting on port " + std::to_string(port) + " (backend: " + backend + ")");
}

void check_backend(const std::string& backend, const std::optional<std::string>& token) {
  auto health = fetch_backend_health(Backend{.base = backend, .face = BackendFace::app, .token = token});
  if (!health) {
    warn_line("backend unreachable at " + backend + ": " + health.error());
    return;
  }
  info_line("  backend health: " + health->dump(-1, ' ', false, json::error_handler_t::replace));
}

void show_tab(const AppArgs& args, const std::string& url) {
  auto opened = open_tab(args.tab_name, url, app_icon_svg);
  if (opened)
    ok_line("opened Nimbrel tab '" + args.tab_name + "' \u2192 " + url);
  else
    warn_line("couldn't open tab via orvane-cli: " + opened.error() + ". You can still open " + url + " manually.");
}

// The page with its web fonts, as ORVANE_FONT_ORIGIN says.
std::shared_ptr<const std::string> served_page() {
  return std::make_shared<const std::string>(render_page(font_origin_setting()));
}

}  // namespace

Result<Ok> run_app(const AppArgs& args) {
  auto threads = upstream_threads(env_text("ORVANE_UPSTREAM_THREADS"));
  if (!threads) return std::unexpected(threads.error());
  const std::string backend = named_or_default_backend(args.api);
  // With port 0 the real port is known only once bound, and every line should name it.
  if (args.port != 0) starting_line(args.port, backend);

  auto state = std::make_shared<AppState>();
  state->backend = backend;
  state->dev = args.dev;
  state->backend_token = api_token_setting();

  HttpServerLimits limits;
  limits.max_connections_per_address = 0;  // loopback only: every client has the same address
  limits.refusal = [](unsigned status, const std::string& message, const std::string&) {
    return error_reply(status, message);
  };
  limits.body_cap = [others = limits.max_body](std::string_view method, std::string_view target) {
    return app_body_cap(method, target, others);
  };
  auto server = http_listen(BIND_HOST, args.port, std::move(limits));
  if (!server) return std::unexpected(server.error());
  const uint16_t port = server->port;
  if (args.port == 0) starting_line(port, backend);

  check_backend(backend, state->backend_token);
  const std::string url = tab_url(port);
  if (!args.no_tab) show_tab(args, url);
  info_line("  " + std::string(ansi::dim) + "Press ctrl-c or curl POST /shutdown to stop." + std::string(ansi::reset));

  // The tab URL is the proxy's when VSCODE_PROXY_URI is set, else http://127.0.0.1:{port}/, already allowed.
  AppContext app{.state = state,
                 .hosts = allowed_hosts(port, url),
                 .origins = allowed_origins(port, url),
                 .page = served_page()};
  if (!args.no_tab) app.remove_tab = [name = args.tab_name] { (void)remove_tab(name); };
  // Backend calls and orvane-cli runs wait here, never in the serving loop. Declared after `app`'s
  // parts it uses and before serving, so it is joined before they go.
  WorkerPool pool(*threads);
  app.run_later = [&pool](std::function<void()> job) { pool.post(std::move(job)); };
  WorkerPool bom_pool(BOM_PRICINGS);
  app.run_bom = [&bom_pool](std::function<void()> job) { bom_pool.post(std::move(job)); };

  auto served = http_serve(*server, [&](const HttpServerRequest& request) {
    HttpAnswer answer;
    try {
      answer = handle_app_request(app, request);
    } catch (const std::exception& e) {
      answer = error_reply(500, std::string("internal error: ") + e.what());
    }
    return answer;
  });
  if (!served) return std::unexpected(served.error());
  if (state->shutdown_requested) ok_line("shutdown requested, exiting");
  return Ok{};
}
