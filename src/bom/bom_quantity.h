#pragma once
// A quantity cell as people and spreadsheets write it: "2", "2.00", "1,000", "1 000", "2 pcs", "DNP".
#include <cstdint>
#include <string_view>

#include "base/result.h"

struct QuantityCell {
  uint64_t count = 0;
  bool do_not_populate = false;  // "DNP" and its kin
};

/// Reads a quantity cell (not empty) of at most `max`. `decimal_mark` is the file's ("," in a file
/// separated by ";", as Excel writes where the comma is the decimal mark; else "."): "1.000" is 1000
/// where it is ",", and 1 where it is ".". A number that does not read with it is tried with the other
/// mark ("2.00" in a ";" file). After the number, a unit word may follow: pc, pcs, pce, ea, each,
/// unit, units, piece, pieces. Errors are reasons: `quantity "1.5" is not a whole number`.
Result<QuantityCell> read_quantity(std::string_view cell, char decimal_mark, uint64_t max);
