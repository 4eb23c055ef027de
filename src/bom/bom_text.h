#pragma once
// A BOM's bytes as UTF-8 text, whatever the tool that saved it: UTF-8 with or without a byte-order
// mark, UTF-16 with one, or Excel's Windows-1252.
#include <string>
#include <string_view>

#include "base/result.h"

struct BomText {
  std::string text;           // UTF-8, without a byte-order mark
  bool windows_1252 = false;  // the bytes were not UTF-8 and were read as Windows-1252
};

/// Decodes the bytes; `name` is the file's name as the error shows it: "bom.csv: not a text file"
/// for bytes holding NUL that are not UTF-16.
Result<BomText> decode_bom_text(std::string_view bytes, const std::string& name);

/// A cell as a message quotes it: at most 60 bytes (then "…"), and unable to drive a terminal.
std::string shown_cell(std::string_view cell);
