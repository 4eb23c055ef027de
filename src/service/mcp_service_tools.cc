#include "service/mcp_service_tools.h"

#include "bom/priced_bom_json.h"
#include "service/bom_queue.h"
#include "service/bom_pricing.h"
#include "service/mcp_result_cache.h"
#include "service/request_locale.h"
#include "service/substitutes.h"
#include "bom/substitutes_answer.h"

namespace {

Result<McpAnswer> looked_up(ServiceMetrics& metrics, const DigikeyResult<CachedAnswer>& result) {
  count_lookup(metrics, result);
  if (!result) return std::unexpected(result.error().message);
  return mcp_stored_answer(*result);
}

}  // namespace

McpTools service_mcp_tools(ServiceContext& c) {
  McpTools tools;
  tools.backend = "serve on port " + std::to_string(c.port) + (c.demo ? " (demo catalogue)" : "");
  tools.search = [&c](const std::string& keyword, uint32_t limit, bool in_stock_only,
                      const LocaleChoice& choice) -> Result<McpAnswer> {
    auto locale = request_locale(c.locale, c.demo, choice);
    if (!locale) return std::unexpected(locale.error());
    return looked_up(c.metrics, cached_search(c.digikey, c.cache, keyword, limit, in_stock_only, *locale));
  };
  tools.part = [&c](const std::string& part_number, const LocaleChoice& choice) -> Result<McpAnswer> {
    auto locale = request_locale(c.locale, c.demo, choice);
    if (!locale) return std::unexpected(locale.error());
    return looked_up(c.metrics, cached_part(c.digikey, c.cache, part_number, *locale));
  };
  // A refused locale is never at hand: the call itself then says why.
  tools.search_at_hand = [&c](const std::string& keyword, uint32_t limit, bool in_stock_only,
                              const LocaleChoice& choice) -> std::optional<McpResultText> {
    auto locale = request_locale(c.locale, c.demo, choice);
    if (!locale) return std::nullopt;
    return mcp_result_at_hand(c, search_key(keyword, limit, in_stock_only, *locale), McpTool::search);
  };
  tools.part_at_hand = [&c](const std::string& part_number, const LocaleChoice& choice) -> std::optional<McpResultText> {
    auto locale = request_locale(c.locale, c.demo, choice);
    if (!locale) return std::nullopt;
    return mcp_result_at_hand(c, part_key(part_number, *locale), McpTool::part);
  };
  tools.health = [&c]() -> Result<McpAnswer> {
    HealthAnswer h = health_with_live_test(c);
    if (h.status != 200) return std::unexpected(h.body.value("error", std::string("backend not ok")));
    return McpAnswer{std::move(h.body), ""};
  };
  // Like the BOM, in place on the call's worker.
  tools.substitutes = [&c](const std::string& part_number, uint64_t need) -> Result<McpAnswer> {
    LineLookupFn lookup = [&c](const std::string& part) { return offer_lookup(c, part, c.locale); };
    SubstitutesAnswer answer = find_substitutes(part_number, need, DEFAULT_SUGGESTIONS, lookup,
                                                service_resolving(c, DEFAULT_SUGGESTIONS, false, c.locale));
    answer.line.currency = c.locale.currency;
    if (answer.line.status == LineStatus::not_priced && !answer.line.suggestions)
      return std::unexpected(answer.line.reason);
    return McpAnswer{substitutes_answer_json(answer), ""};
  };
  // Priced in place: a tools/call already runs on a worker, never on the serving loop.
  tools.bom = [&c](const nlohmann::json& body, const BomProgress& progress,
                   const std::function<bool()>& cancelled) -> Result<McpAnswer> {
    auto bom = price_bom_request(
        c, body,
        [&](std::size_t settled, std::size_t asked) {
          if (progress) progress(settled, asked);
        },
        cancelled);
    if (!bom) return std::unexpected(bom.error());
    return McpAnswer{priced_bom_json(*bom), ""};
  };
  return tools;
}
