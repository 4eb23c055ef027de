#include "bom/priced_bom_stream.h"

#include <algorithm>

#include "base/json_text.h"
#include "base/outside_text.h"

const PricedLine* read_streamed_line(PricedBomStream& stream, std::string_view text) {
  if (stream.tail || !stream.fault.empty()) return nullptr;
  auto value = parse_json_text(text);
  if (!value) {
    stream.fault = "backend answer is not NDJSON";
    return nullptr;
  }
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
  return &stream.lines.back();
}

Result<PricedBom> streamed_bom(PricedBomStream stream) {
  if (!stream.fault.empty()) return std::unexpected(stream.fault);
  if (!stream.tail) return std::unexpected("backend POST failed: the answer ended before its totals");
  // Lines come as they are priced; the document keeps the BOM's order.
  std::stable_sort(stream.lines.begin(), stream.lines.end(),
                   [](const PricedLine& a, const PricedLine& b) { return a.source.line < b.source.line; });
  stream.tail->lines = std::move(stream.lines);
  return std::move(*stream.tail);
}
