#include "app/mod/bom_routes.h"

#include <atomic>
#include <memory>

#include "app/mod/app_http.h"
#include "app/mod/bom_relay.h"
#include "base/json_members.h"
#include "base/outside_text.h"
#include "bom/bom_choices.h"
#include "bom/priced_bom_json.h"
#include "bom/priced_bom_text.h"

using nlohmann::json;

namespace {

// A pricing under way: its id for the page's Stop, and the flag Stop sets.
struct Pricing {
  std::string id;
  std::shared_ptr<std::atomic<bool>> stop = std::make_shared<std::atomic<bool>>(false);
};

Pricing begin_pricing(AppState& state) {
  Pricing pricing;
  std::lock_guard guard(state.bom_stops_lock);
  pricing.id = "bom" + std::to_string(++state.boms_started);
  state.bom_stops.emplace(pricing.id, pricing.stop);
  return pricing;
}

void end_pricing(AppState& state, const Pricing& pricing, std::optional<PricedBom> bom) {
  if (bom) {
    std::lock_guard guard(state.last_bom_lock);
    state.last_bom = std::move(bom);
  }
  std::lock_guard guard(state.bom_stops_lock);
  state.bom_stops.erase(pricing.id);
}

}  // namespace

HttpAnswer start_bom_pricing(const AppContext& app, const HttpServerRequest& request) {
  auto body = read_json_body(request);
  if (!body) return error_reply(400, body.error());
  auto read = read_bom_job(*body);
  if (!read) return error_reply(read.error().status, read.error().error);
  auto job = std::make_shared<const BomJob>(std::move(*read));
  return streamed_answer(
      200, {{"Content-Type", "application/x-ndjson"}, {"Cache-Control", "no-cache"}},
      [&app, job](HttpStreamWriter writer) {
        Pricing pricing = begin_pricing(*app.state);
        // The count goes out at once, whether or not a BOM thread is free.
        writer.write(page_line(bom_start_json(pricing.id, *job)));
        auto relay = [&app, job, writer, pricing] {
          Backend backend = app_backend(app);
          std::optional<PricedBom> bom;
          try {
            bom = relay_bom(backend, *job, [writer](std::string text) { return writer.write(std::move(text)); },
                            [stop = pricing.stop] { return stop->load(); });
          } catch (const std::exception& e) {
            writer.write(page_line(json{{"error", std::string("internal error: ") + e.what()}}));
          }
          end_pricing(*app.state, pricing, std::move(bom));
          writer.end();
        };
        if (app.run_bom)
          app.run_bom(std::move(relay));
        else
          relay();
      });
}

HttpAnswer stop_bom_pricing(AppState& state, const HttpServerRequest& request) {
  auto body = read_json_body(request);
  if (!body) return error_reply(400, body.error());
  const std::string id = string_member(*body, "id");
  std::lock_guard guard(state.bom_stops_lock);
  auto pricing = state.bom_stops.find(id);
  if (pricing == state.bom_stops.end()) return error_reply(404, "no BOM pricing under way with that id");
  *pricing->second = true;
  return json_reply(200, json{{"id", id}, {"stopping", true}});
}

HttpAnswer priced_bom_csv_reply(const HttpServerRequest& request) {
  auto body = read_json_body(request);
  if (!body) return error_reply(400, body.error());
  auto bom = priced_bom_from_json(*body);
  if (!bom) return error_reply(400, "priced BOM: " + outside_text(bom.error()));
  return make_answer(200,
                     {{"Content-Type", "text/csv; charset=utf-8"},
                      {"Content-Disposition", "attachment; filename=\"bom-priced.csv\""},
                      {"Cache-Control", "no-cache"}},
                     priced_bom_csv(*bom));
}

HttpAnswer chosen_bom_reply(const HttpServerRequest& request) {
  auto body = read_json_body(request);
  if (!body) return error_reply(400, body.error());
  const json* document = find_member(*body, "bom");
  auto bom = document ? priced_bom_from_json(*document) : Result<PricedBom>(std::unexpected("missing"));
  if (!bom) return error_reply(400, "priced BOM: " + outside_text(bom.error()));
  const json* given = find_member(*body, "choices");
  auto choices = bom_choices_from_json(given ? *given : json::array());
  if (!choices) return error_reply(400, choices.error());
  auto chosen = apply_choices(std::move(*bom), *choices);
  if (!chosen) return error_reply(400, chosen.error());
  return json_reply(200, priced_bom_json(*chosen));
}

std::size_t app_body_cap(std::string_view method, std::string_view target, std::size_t others) {
  const std::string_view path = target.substr(0, target.find('?'));
  return method == "POST" && (path == "/bom" || path == "/bom/csv" || path == "/bom/choose") ? MAX_APP_BOM_BODY_BYTES
                                                                                              : others;
}
