#include "cli/commands.h"

#include "base/console.h"
#include "client/backend.h"
#include "digikey/requests.h"

namespace {

const char* SEARCH_NOTICE =
    "No backend at http://127.0.0.1:8777 and no --api / DIGIKEY_API set; calling DigiKey API directly.";
const char* HEALTH_NOTICE =
    "No backend at http://127.0.0.1:8777 and no --api / DIGIKEY_API set; pinging DigiKey directly.";

// A backend answer: its string `error` member is the failure, otherwise it must read as a SearchResult.
Result<SearchResult> read_backend_answer(const nlohmann::json& answer) {
  if (answer.is_object()) {
    auto error = answer.find("error");
    if (error != answer.end() && error->is_string()) return std::unexpected(error->get<std::string>());
  }
  auto result = search_result_from_json(answer);
  if (!result) return std::unexpected("response parse: " + result.error());
  return result;
}

Result<SearchResult> through_backend(const std::string& base, const nlohmann::json& action) {
  auto answer = post_action(base, action);
  if (!answer) return std::unexpected(answer.error());
  return read_backend_answer(*answer);
}

// Direct mode: the notice first, then a client with the credentials of this environment.
DigikeyClient enter_direct_mode(const std::string& notice) {
  warn_line(notice);
  return digikey_client_from_env();
}

template <class T>
Result<T> as_text(DigikeyResult<T> result) {
  if (!result) return std::unexpected(std::move(result.error().message));
  return std::move(*result);
}

Result<Ok> print_result(const Result<SearchResult>& result) {
  if (!result) return std::unexpected(result.error());
  result_line(result->components.size(), result->query);
  print_json(to_json(*result));
  return Ok{};
}

}  // namespace

Result<Ok> run_search(const SearchArgs& args) {
  if (auto base = resolve_backend(args.api)) {
    nlohmann::json action = {{"action", "search"},
                             {"keyword", args.keyword},
                             {"limit", args.limit},
                             {"inStockOnly", args.in_stock_only}};
    return print_result(through_backend(*base, action));
  }
  DigikeyClient client = enter_direct_mode(SEARCH_NOTICE);
  return print_result(as_text(keyword_search(client, args.keyword, args.limit, args.in_stock_only)));
}

Result<Ok> run_part(const PartArgs& args) {
  if (auto base = resolve_backend(args.api))
    return print_result(through_backend(*base, {{"action", "part"}, {"partNumber", args.part_number}}));
  DigikeyClient client = enter_direct_mode(SEARCH_NOTICE);
  return print_result(as_text(part_lookup(client, args.part_number)));
}

Result<Ok> run_health(const HealthArgs& args) {
  if (auto base = resolve_backend(args.api)) {
    auto health = fetch_backend_health(*base);
    if (!health) return std::unexpected(health.error());
    ok_line("backend " + *base + " reachable");
    print_json(*health);
    return Ok{};
  }
  DigikeyClient client = enter_direct_mode(HEALTH_NOTICE);
  auto count = test_query(client);
  if (!count) return std::unexpected(count.error().message);
  ok_line("DigiKey API reachable (test query returned " + std::to_string(*count) + " results)");
  return Ok{};
}
