#include "cli/substitutes_command.h"

#include <unistd.h>

#include <algorithm>
#include <array>

#include "base/console.h"
#include "base/outside_text.h"
#include "bom/bom_lookup.h"
#include "bom/substitutes_answer.h"
#include "cli/bom_command.h"
#include "cli/commands.h"
#include "client/backend.h"
#include "digikey/requests.h"

namespace {

// One row a candidate, in columns as wide as their widest cell.
std::string table(const SubstitutesAnswer& answer) {
  using Row = std::array<std::string, 9>;
  std::vector<Row> rows = {{"KIND", "DIGIKEY PN", "MPN", "MANUFACTURER", "ORDER", "UNIT", "EXTENDED", "STOCK", "DIFFERENCE"}};
  for (const Suggestion& s : answer.line.suggestions.value_or(std::vector<Suggestion>{})) {
    std::string difference;
    const std::string& currency = answer.line.currency;
    if (s.difference)
      difference = *s.difference < 0 ? "-" + format_micros(-*s.difference, currency) : "+" + format_micros(*s.difference, currency);
    rows.push_back({s.kind, s.digikey_pn, s.mpn, s.manufacturer, std::to_string(s.order_quantity),
                    format_unit_micros(s.unit, currency), format_micros(s.extended, currency), s.stock ? std::to_string(*s.stock) : "",
                    difference});
  }
  std::array<std::size_t, 9> widths{};
  for (Row& row : rows)
    for (std::size_t c = 0; c < row.size(); ++c) {
      row[c] = outside_text(row[c]);
      widths[c] = std::max(widths[c], row[c].size());
    }
  std::string out;
  for (const Row& row : rows) {
    std::string line;
    for (std::size_t c = 0; c < row.size(); ++c) line += (c ? "  " : "") + row[c] + std::string(widths[c] - row[c].size(), ' ');
    line.erase(line.find_last_not_of(' ') + 1);
    out += line + '\n';
  }
  return out;
}

}  // namespace

Result<SubstitutesAnswer> substitutes_from_backend(const Backend& backend, const std::string& part_number,
                                                   uint64_t need, unsigned limit) {
  auto answer = post_action(backend, {{"action", "substitutes"},
                                      {"partNumber", part_number},
                                      {"need", need},
                                      {"limit", limit}});
  if (!answer) return std::unexpected(answer.error());
  if (auto error = answer_error(answer->body)) return std::unexpected(*error);
  auto read = substitutes_answer_from_json(answer->body);
  if (!read) return std::unexpected("response parse: " + outside_text(read.error()));
  return read;
}

Result<SubstitutesAnswer> substitutes_directly(DigikeyClient& client, const std::string& part_number, uint64_t need,
                                               unsigned limit) {
  LineLookupFn lookup = [&client](const std::string& part) { return line_lookup(part_offer_lookup(client, part)); };
  SubstitutesAnswer answer =
      find_substitutes(part_number, need, limit, lookup, direct_resolving(client, limit, false));
  if (answer.line.status == LineStatus::not_priced && !answer.line.suggestions)
    return std::unexpected(answer.line.reason);
  return answer;
}

Result<Ok> run_substitutes(const SubstitutesArgs& args) {
  const auto token = api_token_setting();
  Result<SubstitutesAnswer> answer = [&]() -> Result<SubstitutesAnswer> {
    if (auto base = resolve_backend(args.api, http_send, {}, token))
      return substitutes_from_backend(Backend{.base = *base, .token = token}, args.part_number, args.need, args.limit);
    warn_line(SEARCH_NOTICE);
    DigikeyClient client = digikey_client_from_env();
    return substitutes_directly(client, args.part_number, args.need, args.limit);
  }();
  if (!answer) return std::unexpected(answer.error());
  if (args.format == "table")
    write_stream(STDOUT_FILENO, table(*answer));
  else
    print_json(substitutes_answer_json(*answer));
  if (auto failure = write_failure()) return std::unexpected(*failure);
  verdict_line(substitutes_verdict(*answer));
  return Ok{};
}
