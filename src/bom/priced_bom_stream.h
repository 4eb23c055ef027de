#pragma once
// A priced BOM as it is streamed (NDJSON): {"queued": N} first when the BOM had to wait for N others,
// {"looked_up": N, "of": M} as the look-ups settle, then one priced line per line, then the rest of the
// document (priced_bom_tail_json). Read here line by line, for every face that takes the stream.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "base/result.h"
#include "bom/priced_bom_json.h"
#include "bom/pricing.h"
#include "bom/priced_bom.h"

struct PricedBomStream {
  std::vector<PricedLine> lines;   // in the order they came
  std::optional<PricedBom> tail;   // the last line, once read
  std::string fault;               // why a line did not read; nothing more is read then
  std::optional<uint64_t> queued;  // BOMs ahead when this one had to wait
  uint64_t looked_up = 0;          // look-ups settled, of
  uint64_t to_look_up = 0;         // the look-ups asked
};

/// The progress lines of the stream.
nlohmann::json queued_json(uint64_t ahead);
nlohmann::json looked_up_json(uint64_t settled, uint64_t asked);

/// Reads one line of the stream: a priced line is kept and returned; a progress line is noted in the
/// stream; the last line is kept as the tail. Nothing for every line but a priced one, for a line that
/// does not read (`fault` says why) and for any line after the tail or a fault.
const PricedLine* read_streamed_line(PricedBomStream& stream, std::string_view text);

/// Whether more lines are to come: neither the tail nor a fault has been read.
bool stream_goes_on(const PricedBomStream& stream);

/// The document of a stream read to its end: the tail with the lines in the BOM's order. The fault, or
/// "the answer ended before its totals" when the last line never came.
Result<PricedBom> streamed_bom(PricedBomStream stream);
