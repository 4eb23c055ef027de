/*
 * Runs the search, part and health commands. Each checks its locale, picks a backend once, and
 * either sends it a JSON action or prints a notice and asks DigiKey itself. Backend answers go
 * through ask_backend and read_backend_answer, which turn error answers and unreadable results
 * into error text, while direct wraps direct results the same way. print_result prints either as
 * JSON, then a result line.
 */
#include "cli/commands.h"

#include "base/console.h"
#include "base/json_members.h"
#include "base/outside_text.h"
#include "cli/command_locale.h"
#include "client/backend.h"
#include "digikey/quota.h"
#include "digikey/requests.h"

namespace {

// The given text finishes the sentence, as in "...DIGIKEY_API set; pinging DigiKey directly."
std::string direct_notice(std::string_view doing) {
  return "No backend at " + std::string(DEFAULT_BACKEND) + " and no --api / DIGIKEY_API set; " + std::string(doing);
}

const std::string HEALTH_NOTICE = direct_notice("pinging DigiKey directly.");

using Printed = BackendResult;

// The backend a command uses, if any, with the access token it sends: one reading of the setting per run.
struct Chosen {
  std::optional<std::string> base;
  std::optional<std::string> token;
};

Chosen choose_backend(const std::optional<std::string>& api) {
  // The token is read once and serves both the backend probe and the actions sent later.
  auto token = api_token_setting();
  return Chosen{resolve_backend(api, http_send, {}, token), token};
}

// Dereferences `base`, so it is called only inside branches that have checked it.
Backend chosen_backend(const Chosen& backend) { return Backend{.base = *backend.base, .token = backend.token}; }

// Direct mode: the notice first, then a client with the credentials of this environment.
DigikeyClient enter_direct_mode(const std::string& notice) {
  warn_line(notice);
  return digikey_client_from_env();
}

Result<Printed> direct(DigikeyResult<SearchResult> result) {
  // Direct results carry no staleness note, so the second member is empty.
  if (!result) return std::unexpected(std::move(result.error().message));
  return Printed{std::move(*result), ""};
}

// The data first, the verdict only once it is out: after a failed write start-up says so and
// exits 1, and no OK line may have claimed otherwise.
Result<Ok> print_result(const Result<Printed>& printed) {
  if (!printed) return std::unexpected(printed.error());
  print_json(to_json(printed->result));
  // After a failed write the result line is left out, though Ok is still returned.
  if (write_failure()) return Ok{};
  result_line(printed->result.components.size(), printed->result.query, printed->stale);
  return Ok{};
}

}  // namespace

const std::string SEARCH_NOTICE = direct_notice("calling DigiKey API directly.");

Result<BackendResult> ask_backend(const Backend& backend, const nlohmann::json& action) {
  auto answer = post_action(backend, action);
  if (!answer) return std::unexpected(answer.error());
  auto result = read_backend_answer(answer->body);
  if (!result) return std::unexpected(result.error());
  // Staleness comes from the HTTP cache headers, not the body; a fresh answer gets an empty note.
  auto stale = staleness(answer->cache_headers);
  return BackendResult{std::move(*result), stale ? stale_note(*stale) : ""};
}

Result<SearchResult> read_backend_answer(const nlohmann::json& answer) {
  // The error check comes first, so a refusal is reported as itself rather than as a parse
  // failure.
  if (auto error = answer_error(answer)) return std::unexpected(*error);
  auto result = search_result_from_json(answer);
  if (!result) return std::unexpected("response parse: " + outside_text(result.error()));
  return result;
}

Result<Ok> run_search(const SearchArgs& args) {
  // The locale is checked before a backend is chosen, so a bad flag or variable fails before any
  // network probe.
  auto locale = command_locale(args.locale);
  if (!locale) return std::unexpected(locale.error());
  if (auto backend = choose_backend(args.api); backend.base) {
    nlohmann::json action = search_action(args.keyword, args.limit, args.in_stock_only);
    add_locale(action, *locale);
    return print_result(ask_backend(chosen_backend(backend), action));
  }
  DigikeyClient client = enter_direct_mode(SEARCH_NOTICE);
  return print_result(
      direct(keyword_search(client, args.keyword, args.limit, args.in_stock_only, *chosen_locale({}, *locale))));
}

Result<Ok> run_part(const PartArgs& args) {
  auto locale = command_locale(args.locale);
  if (!locale) return std::unexpected(locale.error());
  if (auto backend = choose_backend(args.api); backend.base) {
    nlohmann::json action = part_action(args.part_number);
    add_locale(action, *locale);
    return print_result(ask_backend(chosen_backend(backend), action));
  }
  DigikeyClient client = enter_direct_mode(SEARCH_NOTICE);
  return print_result(direct(part_lookup(client, args.part_number, *chosen_locale({}, *locale))));
}

Result<Ok> run_health(const HealthArgs& args) {
  if (auto backend = choose_backend(args.api); backend.base) {
    auto health = fetch_backend_health(Backend{.base = *backend.base, .token = backend.token});
    if (!health) return std::unexpected(health.error());
    ok_line("backend " + *backend.base + " reachable");
    // The quota line is printed only when the health document has a "quota" member and quota_line
    // yields a line.
    if (const nlohmann::json* quota = find_member(*health, "quota"))
      if (auto line = quota_line(quota_from_json(*quota))) note_line(*line);
    print_json(*health);
    return Ok{};
  }
  DigikeyClient client = enter_direct_mode(HEALTH_NOTICE);
  // Without a backend, health runs a test query, and its result count shows DigiKey was reachable.
  auto count = test_query(client);
  if (!count) return std::unexpected(count.error().message);
  ok_line("DigiKey API reachable (test query returned " + std::to_string(*count) + " results)");
  if (auto line = quota_line(quota_view(client))) note_line(*line);
  return Ok{};
}
