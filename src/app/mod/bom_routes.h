#pragma once
// The page's BOM routes: price a file (streamed), stop a pricing, turn a priced BOM into CSV.
#include <cstddef>
#include <string_view>

#include "app/mod/routes.h"
#include "net/http_server.h"

/// POST /bom: a file that does not read is refused at once (400, 422); else the streamed lines of
/// bom_relay.h, the pricing itself on the context's BOM threads.
HttpAnswer start_bom_pricing(const AppContext& app, const HttpServerRequest& request);

/// POST /bom/stop {"id"}: the pricing of that id stops, keeping what was priced.
HttpAnswer stop_bom_pricing(AppState& state, const HttpServerRequest& request);

/// POST /bom/csv: a priced document in, the bom command's CSV of it out.
HttpAnswer priced_bom_csv_reply(const HttpServerRequest& request);

/// POST /bom/choose {"bom": a priced document as the pricing gave it, "choices": [{"line", "digikey_pn"}]}: the
/// document with each chosen suggestion taken and the totals counted again by the pricing code.
HttpAnswer chosen_bom_reply(const HttpServerRequest& request);

/// The body cap of a request: MAX_APP_BOM_BODY_BYTES for the two BOM routes that take one, else `others`.
std::size_t app_body_cap(std::string_view method, std::string_view target, std::size_t others);
