#pragma once
// How many parts a references cell names: "R1, R2 R5" is three, the range "R1-R4" four.
#include <cstdint>
#include <string>
#include <string_view>

struct ReferenceCount {
  uint64_t parts = 0;
  std::string first_unread;  // the first name with a dash that is no range ("R1-C4"), counted as one part
  uint64_t unread = 0;       // how many such names
};

/// The parts named, split on commas, semicolons and blanks. A range counts every part between its ends,
/// in either order: "C3-C10", "C3 - C10", "C3–C10" (en or em dash), "R10-R1", and "R1-4" with a bare
/// last number; both ends share their letters. Any other name counts as one part. Past `max`, the
/// count stops at `max` + 1.
ReferenceCount count_references(std::string_view cell, uint64_t max);

/// The warning for the names count_references could not read ("reference "R1-C4" counted as one
/// part"); empty when it read them all.
std::string unread_references_warning(const ReferenceCount& count);
