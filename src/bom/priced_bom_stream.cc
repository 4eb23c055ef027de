/*
 * Reads a backend's NDJSON answer one text line at a time into a PricedBomStream. Progress lines
 * update its counters, an object with "totals" becomes the tail, and any other line must parse as
 * a priced line. Once a tail or a fault is set, stream_goes_on is false and read_streamed_line
 * ignores further input. streamed_bom then sorts the lines back into BOM order, checks each priced
 * line's currency against the tail's and attaches them.
 */
#include "bom/priced_bom_stream.h"

#include <algorithm>

#include "base/json_members.h"
#include "base/json_text.h"
#include "base/outside_text.h"

nlohmann::json queued_json(uint64_t ahead) { return {{"queued", ahead}}; }

nlohmann::json looked_up_json(uint64_t settled, uint64_t asked) { return {{"looked_up", settled}, {"of", asked}}; }

bool stream_goes_on(const PricedBomStream& stream) { return !stream.tail && stream.fault.empty(); }

namespace {

// A progress line, noted in the stream; false for any other line.
bool read_progress(PricedBomStream& stream, const nlohmann::json& value) {
  // Progress objects have one or two members; larger objects go on to be parsed as the tail or a
  // line.
  if (!value.is_object() || value.size() > 2) return false;
  // "queued" counts only as the sole member. A value that is not a whole number clears queued and
  // the line goes on to line parsing.
  if (value.size() == 1 && value.contains("queued")) {
    stream.queued = whole_number_member(value, "queued");
    return stream.queued.has_value();
  }
  // Both members are needed: {"looked_up": 3, "of": 10} sets 3 and 10.
  auto n = whole_number_member(value, "looked_up");
  auto of = whole_number_member(value, "of");
  if (!n || !of) return false;
  stream.looked_up = *n;
  stream.to_look_up = *of;
  return true;
}

}  // namespace

const PricedLine* read_streamed_line(PricedBomStream& stream, std::string_view text) {
  if (!stream_goes_on(stream)) return nullptr;
  auto value = parse_json_text(text);
  if (!value) {
    stream.fault = "backend answer is not NDJSON";
    return nullptr;
  }
  if (read_progress(stream, *value)) return nullptr;
  // Any object holding "totals" is taken as the tail, whether it reads or not.
  if (value->is_object() && value->contains("totals")) {
    auto tail = priced_bom_tail_from_json(*value);
    if (!tail)
      stream.fault = "response parse: " + outside_text(tail.error());
    else
      stream.tail = std::move(*tail);
    return nullptr;
  }
  auto line = priced_line_from_json(*value);
  if (!line) {
    stream.fault = "response parse: " + outside_text(line.error());
    return nullptr;
  }
  stream.lines.push_back(std::move(*line));
  // The pointer is into stream.lines; a later push_back may reallocate and leave it dangling.
  return &stream.lines.back();
}

Result<PricedBom> streamed_bom(PricedBomStream stream) {
  if (!stream.fault.empty()) return std::unexpected(stream.fault);
  if (!stream.tail) return std::unexpected("backend POST failed: the answer ended before its totals");
  // Lines come as they are priced; the document keeps the BOM's order.
  std::stable_sort(stream.lines.begin(), stream.lines.end(),
                   [](const PricedLine& a, const PricedLine& b) { return a.source.line < b.source.line; });
  for (const PricedLine& line : stream.lines)
    if (auto mixed = currency_mismatch(line, stream.tail->currency)) return std::unexpected("response parse: " + *mixed);
  stream.tail->lines = std::move(stream.lines);
  return std::move(*stream.tail);
}
