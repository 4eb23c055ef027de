#include "app/mod/bom_relay.h"

#include <algorithm>
#include <set>

#include "app/mod/page_locale.h"
#include "base/base64.h"
#include "base/json_members.h"
#include "base/outside_text.h"
#include "bom/priced_bom_stream.h"

using nlohmann::json;

namespace {

// A backend (or a proxy) may answer the whole document at once, or refuse with an error.
Result<PricedBom> whole_answer(const json& answer) {
  if (auto error = answer_error(answer)) return std::unexpected(*error);
  auto whole = priced_bom_from_json(answer);
  if (!whole) return std::unexpected("response parse: " + outside_text(whole.error()));
  return whole;
}

}  // namespace

std::string page_line(const json& value) { return value.dump(-1, ' ', false, json::error_handler_t::replace) + "\n"; }

std::expected<BomJob, BomRefusal> read_bom_job(const json& body) {
  const json* encoded = body.is_object() ? find_member(body, "csv_base64") : nullptr;
  std::optional<std::string> bytes;
  if (encoded) {
    if (find_member(body, "csv") || find_member(body, "lines"))
      return std::unexpected(BomRefusal{400, "give one of csv, csv_base64 (the file's bytes) or lines"});
    if (encoded->is_string()) bytes = base64_decode(encoded->get_ref<const std::string&>());
    if (!bytes) return std::unexpected(BomRefusal{400, "csv_base64 must be the file's bytes in Base64"});
  }
  // The bytes go to the reader as they are, so a file reads here as it reads in the bom command; the
  // request's own reader sees an empty text in their place.
  json fields = body;
  if (bytes) {
    fields.erase("csv_base64");
    fields["csv"] = "";
  }
  auto request = bom_request_from_json(fields);
  if (!request) return std::unexpected(BomRefusal{400, request.error()});
  auto locale = page_locale(body);
  if (!locale) return std::unexpected(BomRefusal{400, locale.error()});
  // A BOM cut short before the backend says which currency it priced in is in the one asked.
  if (locale->contains("currency")) request->order.currency = (*locale)["currency"];
  if (bytes && bytes->size() > MAX_BOM_BYTES)
    return std::unexpected(BomRefusal{422, request->name + ": larger than 2 MiB"});
  if (bytes) request->csv = std::move(*bytes);
  auto sheet = bom_request_sheet(*request);
  if (!sheet) return std::unexpected(BomRefusal{422, sheet.error()});
  return BomJob{.request = std::move(*request), .sheet = std::move(*sheet), .locale = std::move(*locale)};
}

json bom_start_json(const std::string& id, const BomJob& job) {
  // The skipped rows as the document writes them.
  json skipped = priced_bom_tail_json(PricedBom{.skipped = job.sheet.skipped})["skipped"];
  return {{"id", id}, {"skipped", std::move(skipped)}, {"total", job.sheet.lines.size()}};
}

PricedBom cut_short_bom(const BomJob& job, std::vector<PricedLine> priced, const std::string& reason) {
  const BomOrder& order = job.request.order;
  std::set<uint64_t> done;
  for (const PricedLine& line : priced) done.insert(line.source.line);
  for (const BomLine& line : job.sheet.lines) {
    if (done.contains(line.line)) continue;
    // A line that was never to be looked up gets what price_line says without one, as from the backend.
    priced.push_back(price_line(line, order, is_looked_up(line, order) ? LineLookup{.error = reason} : LineLookup{}));
  }
  std::stable_sort(priced.begin(), priced.end(),
                   [](const PricedLine& a, const PricedLine& b) { return a.source.line < b.source.line; });
  PricedBom bom{.order = order, .lines = std::move(priced), .skipped = job.sheet.skipped, .currency = order.currency};
  bom.totals = bom_totals(bom.lines, order.boards);
  return bom;
}

std::optional<PricedBom> relay_bom(const Backend& backend, const BomJob& job, const PageWrite& write,
                                   const std::function<bool()>& stop) {
  PricedBomStream stream;
  bool gone = false;
  // Asked with every line and, while none comes, about once a second: a page that has gone or a user who
  // stopped ends the exchange, and the backend then stops looking parts up.
  auto go_on = [&] {
    if (!gone && !write("")) gone = true;
    return !gone && !stop();
  };
  auto answer = post_action_lines(
      backend, with_locale(bom_request_json(job.request), job.locale),
      [&](std::string_view text) {
        if (!go_on()) return false;
        const uint64_t settled = stream.looked_up;
        const PricedLine* line = read_streamed_line(stream, text);
        if (line && !write(page_line(priced_line_json(*line)))) gone = true;
        if (stream.looked_up != settled && !write(page_line(looked_up_json(stream.looked_up, stream.to_look_up))))
          gone = true;
        return stream_goes_on(stream) && !gone;
      },
      go_on);

  if (stream.tail && stream.fault.empty()) {
    PricedBom bom = *streamed_bom(std::move(stream));  // its lines are with the page already
    write(page_line(priced_bom_tail_json(bom)));
    return bom;
  }
  const bool cancelled = gone || stop();
  std::string failure;
  if (!cancelled && !answer) {
    failure = answer.error();
  } else if (!cancelled && !*answer) {
    failure = streamed_bom(stream).error();
  } else if (!cancelled) {
    auto whole = whole_answer(**answer);
    if (whole) {
      for (const PricedLine& line : whole->lines) write(page_line(priced_line_json(line)));
      write(page_line(priced_bom_tail_json(*whole)));
      return std::move(*whole);
    }
    failure = whole.error();
  }

  if (stream.lines.empty() && !cancelled) {
    write(page_line(json{{"error", failure}}));
    return std::nullopt;
  }
  std::set<uint64_t> sent;
  bool any_priced = false;
  for (const PricedLine& line : stream.lines) {
    sent.insert(line.source.line);
    any_priced = any_priced || line.status == LineStatus::priced;
  }
  PricedBom bom = cut_short_bom(job, stream.lines, cancelled ? "cancelled" : failure);
  for (const PricedLine& line : bom.lines)
    if (!sent.contains(line.source.line)) write(page_line(priced_line_json(line)));
  write(page_line(priced_bom_tail_json(bom)));
  if (!cancelled) write(page_line(json{{"error", failure}}));
  if (!any_priced) return std::nullopt;
  return bom;
}
