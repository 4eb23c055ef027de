#include "cli/mcp_command.h"

#include <unistd.h>

#include <atomic>
#include <memory>

#include "base/console.h"
#include "base/outside_text.h"
#include "client/backend.h"
#include "bom/priced_bom_json.h"
#include "base/json_members.h"
#include "cli/bom_command.h"
#include "cli/command_locale.h"
#include "cli/commands.h"
#include "cli/substitutes_command.h"
#include "digikey/quota.h"
#include "digikey/requests.h"
#include "mcp/mcp_stdio.h"

using nlohmann::json;

namespace {

std::string unreachable_backend(const std::string& base, const std::string& why) {
  return "the backend at " + base + " cannot be reached (" + why +
         "): start `orvane-digikey serve`, or set DIGIKEY_API or --api to a running one";
}

// Runs `ask` against the backend, and when no exchange took place at all (nothing listens, the name
// does not resolve) says so with the fix, rather than the transport's words alone.
template <class Ask>
auto reaching(const Backend& backend, Ask ask) -> decltype(ask(backend)) {
  auto failure = std::make_shared<std::string>();
  Backend watched = backend;
  watched.send = [send = backend.send, failure](const HttpRequest& request) {
    auto answer = send(request);
    if (!answer) *failure = answer.error();
    return answer;
  };
  watched.send_lines = [send = backend.send_lines, failure](const HttpRequest& request, const HttpLineReader& reader) {
    // A stream the reader stopped (a cancel) failed after an answer began: that backend was reached.
    bool answered = false;
    HttpLineReader seen = reader;
    seen.head = [&answered, head = reader.head](long status, const std::vector<HttpHeader>& headers) {
      answered = true;
      return head ? head(status, headers) : true;
    };
    auto answer = send(request, seen);
    if (!answer && !answered) *failure = answer.error();
    return answer;
  };
  auto answer = ask(watched);
  if (!answer && !failure->empty()) return std::unexpected(unreachable_backend(backend.base, outside_text(*failure)));
  return answer;
}

Result<McpAnswer> backend_answer(const Backend& backend, const json& action) {
  auto answer = reaching(backend, [&](const Backend& b) { return ask_backend(b, action); });
  if (!answer) return std::unexpected(answer.error());
  return McpAnswer{to_json(answer->result), answer->stale};
}

Result<McpAnswer> direct_answer(DigikeyResult<SearchResult> result) {
  if (!result) return std::unexpected(std::move(result.error().message));
  return McpAnswer{to_json(*result), ""};
}

// A price_bom body read here as well as where it is priced, so that progress can say "n of total" and a BOM
// that does not read fails as the command's does.
struct BomBody {
  BomRequest request;
  BomSheet sheet;
};

Result<BomBody> read_bom_body(const json& body) {
  auto request = bom_request_from_json(body);
  if (!request) return std::unexpected(request.error());
  auto sheet = bom_request_sheet(*request);
  if (!sheet) return std::unexpected(sheet.error());
  return BomBody{std::move(*request), std::move(*sheet)};
}

// Direct answers are in DIGIKEY_LOCALE_* unless the call names its own currency or site.
Result<DigikeyLocale> direct_locale(const LocaleChoice& choice) {
  auto base = locale_setting({});
  if (!base) return base;
  return chosen_locale(*base, choice);
}

std::optional<std::string> optional_text(const json& body, const char* name) {
  const json* value = find_member(body, name);
  if (!value || !value->is_string()) return std::nullopt;
  return value->get<std::string>();
}

}  // namespace

McpTools backend_mcp_tools(const Backend& backend) {
  McpTools tools;
  tools.backend = backend.base;
  tools.search = [backend](const std::string& keyword, uint32_t limit, bool in_stock_only,
                           const LocaleChoice& locale) {
    json action = search_action(keyword, limit, in_stock_only);
    add_locale(action, locale);
    return backend_answer(backend, action);
  };
  tools.part = [backend](const std::string& part_number, const LocaleChoice& locale) {
    json action = part_action(part_number);
    add_locale(action, locale);
    return backend_answer(backend, action);
  };
  // The backend streams the lines as it prices them: each one is progress, and a cancel ends the exchange.
  tools.bom = [backend](const json& body, const BomProgress& progress,
                        const std::function<bool()>& cancelled) -> Result<McpAnswer> {
    json action = body;
    action["action"] = "bom";
    auto read = read_bom_body(action);
    if (!read) return std::unexpected(read.error());
    auto bom = reaching(backend, [&](const Backend& b) {
      return price_through_backend(
          b, action,
          [&](uint64_t settled, uint64_t asked) {
            if (progress) progress(settled, asked);
          },
          cancelled);
    });
    if (!bom) return std::unexpected(bom.error());
    return McpAnswer{priced_bom_json(*bom), ""};
  };
  tools.substitutes = [backend](const std::string& part_number, uint64_t need) -> Result<McpAnswer> {
    auto answer = reaching(backend, [&](const Backend& b) {
      return substitutes_from_backend(b, part_number, need, DEFAULT_SUGGESTIONS);
    });
    if (!answer) return std::unexpected(answer.error());
    return McpAnswer{substitutes_answer_json(*answer), ""};
  };
  tools.health = [backend]() -> Result<McpAnswer> {
    auto health = reaching(backend, [](const Backend& b) { return fetch_backend_health(b); });
    if (!health) return std::unexpected(health.error());
    return McpAnswer{std::move(*health), ""};
  };
  return tools;
}

McpTools direct_mcp_tools(DigikeyClient& client) {
  McpTools tools;
  tools.backend = "DigiKey directly";
  tools.search = [&client](const std::string& keyword, uint32_t limit, bool in_stock_only,
                           const LocaleChoice& choice) -> Result<McpAnswer> {
    auto locale = direct_locale(choice);
    if (!locale) return std::unexpected(locale.error());
    return direct_answer(keyword_search(client, keyword, limit, in_stock_only, *locale));
  };
  tools.part = [&client](const std::string& part_number, const LocaleChoice& choice) -> Result<McpAnswer> {
    auto locale = direct_locale(choice);
    if (!locale) return std::unexpected(locale.error());
    return direct_answer(part_lookup(client, part_number, *locale));
  };
  tools.bom = [&client](const json& body, const BomProgress& progress,
                        const std::function<bool()>& cancelled) -> Result<McpAnswer> {
    auto read = read_bom_body(body);
    if (!read) return std::unexpected(read.error());
    auto locale = direct_locale(LocaleChoice{.site = optional_text(body, "site"),
                                             .currency = optional_text(body, "currency")});
    if (!locale) return std::unexpected(locale.error());
    PricedBom bom = price_directly(
        client, read->sheet, read->request, *locale,
        [&](uint64_t settled, uint64_t asked) {
          if (progress) progress(settled, asked);
        },
        cancelled);
    if (cancelled && cancelled()) return std::unexpected("cancelled");
    return McpAnswer{priced_bom_json(bom), ""};
  };
  tools.substitutes = [&client](const std::string& part_number, uint64_t need) -> Result<McpAnswer> {
    auto answer = substitutes_directly(client, part_number, need, DEFAULT_SUGGESTIONS);
    if (!answer) return std::unexpected(answer.error());
    return McpAnswer{substitutes_answer_json(*answer), ""};
  };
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
