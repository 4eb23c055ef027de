#pragma once
// How many parts a references cell names: "R1, R2 R5" is three, the range "R1-R4" four.
#include <cstdint>
#include <string_view>

/// The parts named, split on commas, semicolons and blanks. A range counts each part in it when both
/// ends share their letters and the first number is no greater than the last ("C3-C10": 8); any other
/// name with a dash ("R4-R1", "R1-C4", "U1-A") counts as one part. At most `max` + 1 is returned:
/// past `max`, the count stops.
uint64_t count_references(std::string_view cell, uint64_t max);
