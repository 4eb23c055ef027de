#include "cli/mcp_command.h"

#include <unistd.h>

#include <memory>

#include "base/console.h"
#include "client/backend.h"
#include "cli/commands.h"
#include "digikey/quota.h"
#include "digikey/requests.h"
#include "mcp/mcp_stdio.h"

using nlohmann::json;

namespace {

Result<McpAnswer> backend_answer(const Backend& backend, const json& action) {
  auto answer = ask_backend(backend, action);
  if (!answer) return std::unexpected(answer.error());
  return McpAnswer{to_json(answer->result), answer->stale};
}

Result<McpAnswer> direct_answer(DigikeyResult<SearchResult> result) {
  if (!result) return std::unexpected(std::move(result.error().message));
  return McpAnswer{to_json(*result), ""};
}

}  // namespace

McpTools backend_mcp_tools(const Backend& backend) {
  McpTools tools;
  tools.backend = backend.base;
  tools.search = [backend](const std::string& keyword, uint32_t limit, bool in_stock_only) {
    return backend_answer(backend, search_action(keyword, limit, in_stock_only));
  };
  tools.part = [backend](const std::string& part_number) {
    return backend_answer(backend, part_action(part_number));
  };
  // The backend prices the whole BOM and answers once: no progress to pass on, and the request, once
  // sent, runs to its end.
  tools.bom = [backend](const json& body, const BomProgress&, const std::function<bool()>&) -> Result<McpAnswer> {
    json action = body;
    action["action"] = "bom";
    auto answer = post_action(backend, action);
    if (!answer) return std::unexpected(answer.error());
    if (auto error = answer_error(answer->body)) return std::unexpected(*error);
    return McpAnswer{std::move(answer->body), ""};
  };
  tools.health = [backend]() -> Result<McpAnswer> {
    auto health = fetch_backend_health(backend);
    if (!health) return std::unexpected(health.error());
    return McpAnswer{std::move(*health), ""};
  };
  return tools;
}

McpTools direct_mcp_tools(DigikeyClient& client) {
  McpTools tools;
  tools.backend = "DigiKey directly";
  tools.search = [&client](const std::string& keyword, uint32_t limit, bool in_stock_only) {
    return direct_answer(keyword_search(client, keyword, limit, in_stock_only));
  };
  tools.part = [&client](const std::string& part_number) { return direct_answer(part_lookup(client, part_number)); };
  // No bom: pricing a BOM without a backend comes with BOM pricing itself.
  tools.health = [&client]() -> Result<McpAnswer> {
    auto count = test_query(client);
    if (!count) return std::unexpected(count.error().message);
    return McpAnswer{{{"ok", true},
                      {"direct", true},
                      {"version", ORVANE_VERSION},
                      {"api_reachable", true},
                      {"test_results", *count},
                      {"quota", quota_json(quota_view(client))}},
                     ""};
  };
  return tools;
}

Result<Ok> run_mcp(const McpArgs& args) {
  auto token = api_token_setting();
  if (auto base = resolve_backend(args.api, http_send, {}, token)) {
    note_line("orvane-digikey mcp: answering through the backend at " + *base);
    return serve_mcp_stdio(backend_mcp_tools(Backend{.base = *base, .token = token}), STDIN_FILENO, STDOUT_FILENO);
  }
  warn_line(SEARCH_NOTICE);
  // Built in place: the client holds locks and is never moved.
  auto client = std::unique_ptr<DigikeyClient>(new DigikeyClient(digikey_client_from_env()));
  return serve_mcp_stdio(direct_mcp_tools(*client), STDIN_FILENO, STDOUT_FILENO);
}
