#include "cli/commands.h"

#include "cli/backend.h"
#include "digikey/outside_text.h"
#include "digikey/requests.h"
#include "main/console.h"

namespace {

const char* SEARCH_NOTICE =
    "No backend at http://127.0.0.1:8777 and no --api / DIGIKEY_API set; calling DigiKey API directly.";
const char* HEALTH_NOTICE =
    "No backend at http://127.0.0.1:8777 and no --api / DIGIKEY_API set; pinging DigiKey directly.";

Result<SearchResult> through_backend(const std::string& base, const nlohmann::json& action) {
  auto answer = post_action(base, action);
  if (!answer) return std::unexpected(answer.error());
  return read_backend_answer(*answer);
}

Result<Ok> print_result(const Result<SearchResult>& result) {
  if (!result) return std::unexpected(result.error());
  result_line(*result);
  print_json(to_json(*result));
  return Ok{};
}

}  // namespace

Result<SearchResult> read_backend_answer(const nlohmann::json& answer) {
  if (answer.is_object()) {
    auto error = answer.find("error");
    if (error != answer.end() && error->is_string())
      return std::unexpected(outside_text(error->get_ref<const std::string&>()));
  }
  auto result = search_result_from_json(answer);
  if (!result) return std::unexpected("response parse: " + outside_text(result.error()));
  return result;
}

Result<Ok> run_search(const SearchArgs& args) {
  if (auto base = resolve_backend(args.api)) {
    nlohmann::json action = {{"action", "search"},
                             {"keyword", args.keyword},
                             {"limit", args.limit},
                             {"inStockOnly", args.in_stock_only}};
    return print_result(through_backend(*base, action));
  }
  auto creds = enter_direct_mode(SEARCH_NOTICE);
  return print_result(
      keyword_search(creds.client_id, creds.client_secret, args.keyword, args.limit, args.in_stock_only));
}

Result<Ok> run_part(const PartArgs& args) {
  if (auto base = resolve_backend(args.api))
    return print_result(through_backend(*base, {{"action", "part"}, {"partNumber", args.part_number}}));
  auto creds = enter_direct_mode(SEARCH_NOTICE);
  return print_result(part_lookup(creds.client_id, creds.client_secret, args.part_number));
}

Result<Ok> run_health(const HealthArgs& args) {
  if (auto base = resolve_backend(args.api)) {
    auto health = fetch_backend_health(*base);
    if (!health) return std::unexpected(health.error());
    ok_line("backend " + *base + " reachable");
    print_json(*health);
    return Ok{};
  }
  auto creds = enter_direct_mode(HEALTH_NOTICE);
  auto count = test_query(creds.client_id, creds.client_secret);
  if (!count) return std::unexpected(count.error());
  ok_line("DigiKey API reachable (test query returned " + std::to_string(*count) + " results)");
  return Ok{};
}
