#pragma once
// Text from outside the process (an error body, a backend's error, a child's standard
// error) is bounded and made inert before it is stored, answered or printed: it could
// otherwise be megabytes long, or drive a terminal (titles, clipboard) and forge lines.
#include <cstddef>
#include <string>
#include <string_view>

/// The most bytes of outside text a message keeps; "…" marks a cut.
inline constexpr std::size_t OUTSIDE_TEXT_MAX = 2048;

/// The text with ill-formed UTF-8, every escape sequence (CSI, OSC and the other
/// control strings, in their ESC and C1 forms) and every other C0 or C1 control
/// character replaced by U+FFFD, except tab and line breaks, which become a blank;
/// longer than OUTSIDE_TEXT_MAX bytes, it is cut at a character boundary and "…" appended.
std::string outside_text(std::string_view text);

/// The same text made inert but never cut: for text whose length is bounded where it is read (a BOM's cells).
std::string inert_text(std::string_view text);
