// read_bom on any bytes: it answers a sheet or one bounded error, never crashes, and a sheet keeps its
// promises (lines in file order with a quantity, no part twice, fields valid UTF-8 that cannot drive a
// terminal); strict reading answers the same sheet or an error.
// An input starting with "--column ROLE=HEADER" and a line break reads the rest with that column.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <set>
#include <string_view>

#include "base/utf8.h"
#include "bom/bom_sheet.h"
#include "bom/bom_text.h"

namespace {

// Aborting makes the fuzzer record the input as a crash, and the message printed first names which
// promise of read_bom the input broke.
[[noreturn]] void fail(const char* what) {
  std::fprintf(stderr, "%s\n", what);
  std::abort();
}

// Counts lines the way the reader numbers them: a LF, a CRLF pair or a lone CR each end one line,
// so "a\r\nb\rc" gives 1 + 1 + 1 = 3, the CR before the LF adding nothing. Starting at 1 means
// text without any break has one line. A trailing break adds one line past the last, so the result
// is an upper bound for line numbers.
uint64_t physical_lines(std::string_view text) {
  uint64_t lines = 1;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '\n' || (text[i] == '\r' && (i + 1 == text.size() || text[i + 1] != '\n'))) ++lines;
  }
  return lines;
}

// No C0 or C1 control character, ESC and DEL included.
bool inert(std::string_view text) {
  // Rejects C0 controls (below 0x20) and DEL directly.
  for (std::size_t i = 0; i < text.size(); ++i) {
    const auto byte = static_cast<unsigned char>(text[i]);
    if (byte < 0x20 || byte == 0x7F) return false;
    // A C1 control U+0080 to U+009F is encoded in UTF-8 as 0xC2 followed by 0x80 to 0x9F, so a
    // 0xC2 lead byte followed by anything below 0xA0 marks one.
    if (byte == 0xC2 && i + 1 < text.size() && static_cast<unsigned char>(text[i + 1]) < 0xA0) return false;
  }
  return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);
  BomColumns columns;
  // "--column " is nine bytes long, which is why the option body is taken from offset 9 up to the
  // first line break.
  if (text.starts_with("--column ")) {
    const std::size_t end = text.find('\n');
    // Without a line break there is no table after the option, so the input is dropped rather than
    // read.
    if (end == std::string_view::npos) return 0;
    auto column = parse_column_option(text.substr(9, end - 9));
    // An option that does not parse is ignored and the rest is read with no overrides, so bad
    // options still exercise the reader.
    if (column) columns.insert(*column);
    text.remove_prefix(end + 1);
  }

  auto sheet = read_bom(text, "bom.csv", columns);
  auto strict = read_bom(text, "bom.csv", columns, true);
  // Lenient and strict errors are held to the same bounds: prefixed with the file name, valid
  // UTF-8 and at most 4096 bytes.
  for (const auto* read : {&sheet, &strict}) {
    if (*read) continue;
    if (!read->error().starts_with("bom.csv:")) fail("an error that does not name the file");
    if (!valid_utf8(read->error())) fail("an error that is not valid UTF-8");
    if (read->error().size() > 4096) fail("an error past 4 KiB");
  }
  if (!sheet) {
    // Strict reading refuses at least what lenient reading refuses; it may never succeed on a file
    // the lenient reading fails.
    if (strict) fail("a strict reading of a file that does not read");
    return 0;
  }
  // When strict succeeds it must give exactly the lenient sheet; strictness may only turn skipped
  // rows into an error.
  if (strict && *strict != *sheet) fail("a strict reading that differs");

  // The bytes are decoded again so line numbers can be checked against the same text the reader
  // numbered, UTF-16 and Windows-1252 included.
  auto decoded = decode_bom_text(text, "bom.csv");
  if (!decoded) fail("a sheet from bytes that are no text");
  const uint64_t lines = physical_lines(decoded->text);
  uint64_t previous = 0;
  std::set<std::string> digikey_numbers;
  for (const BomLine& line : sheet->lines) {
    // Line numbers must strictly increase, since a merged line keeps the place and number of its
    // first row.
    if (line.line <= previous || line.line > lines) fail("a line number out of order or past the text");
    previous = line.line;
    if (line.quantity == 0) fail("a line without a quantity");
    for (const std::string* field : {&line.references, &line.digikey_pn, &line.mpn, &line.manufacturer,
                                     &line.value, &line.footprint, &line.description}) {
      if (!valid_utf8(*field)) fail("a field that is not valid UTF-8");
      if (!inert(*field)) fail("a field holding a control character");
    }
    for (const std::string& warning : line.warnings) {
      if (!valid_utf8(warning) || !inert(warning)) fail("a warning that is not inert UTF-8");
    }
    // A line's source lines start with its own line number and then rise, one entry per merged
    // row.
    if (line.source_lines.empty() || line.source_lines.front() != line.line) fail("source lines without the line");
    for (std::size_t i = 1; i < line.source_lines.size(); ++i) {
      if (line.source_lines[i] <= line.source_lines[i - 1] || line.source_lines[i] > lines) {
        fail("source lines out of order or past the text");
      }
    }
    // DigiKey numbers are compared lower-cased, as the merge key compares them, so two lines
    // differing only in letter case fail here.
    if (!line.digikey_pn.empty() && !digikey_numbers.insert(ascii_lower(line.digikey_pn)).second) {
      fail("a DigiKey part number on two lines");
    }
    // lookup_part must return empty exactly when the line has neither a DigiKey number nor an MPN.
    if (lookup_part(line).empty() != (line.digikey_pn.empty() && line.mpn.empty())) fail("lookup_part lost the part");
  }
  previous = 0;
  for (const SkippedRow& row : sheet->skipped) {
    if (row.line <= previous || row.line > lines) fail("a skipped row out of order or past the text");
    previous = row.line;
  }

  // Reading the same bytes twice must give an equal sheet, so no state may carry over between
  // calls.
  auto again = read_bom(text, "bom.csv", columns);
  if (!again || *again != *sheet) fail("a second reading differs");
  return 0;
}
