#pragma once
// A priced BOM as it is streamed (NDJSON): one priced line per line as each is priced, then the rest of
// the document (priced_bom_tail_json). Read here line by line, for every face that takes the stream.
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"
#include "bom/priced_bom.h"

struct PricedBomStream {
  std::vector<PricedLine> lines;   // in the order they came
  std::optional<PricedBom> tail;   // the last line, once read
  std::string fault;               // why a line did not read; nothing more is read then
};

/// Reads one line of the stream: a priced line is kept and returned; the last line is kept as the tail.
/// Nothing for the last line, for a line that does not read (`fault` says why) and for any line after either.
const PricedLine* read_streamed_line(PricedBomStream& stream, std::string_view text);

/// The document of a stream read to its end: the tail with the lines in the BOM's order. The fault, or
/// "the answer ended before its totals" when the last line never came.
Result<PricedBom> streamed_bom(PricedBomStream stream);
