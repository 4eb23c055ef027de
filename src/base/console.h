#pragma once
// Console lines: data and progress on standard output, warnings, errors and
// verdicts on standard error. Labels are coloured only when their own stream is
// a terminal; otherwise escape sequences are stripped from the whole line.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

namespace ansi {
inline constexpr std::string_view green = "\x1b[32m";
inline constexpr std::string_view yellow = "\x1b[33m";
inline constexpr std::string_view red = "\x1b[31m";
inline constexpr std::string_view cyan = "\x1b[36m";
inline constexpr std::string_view bold = "\x1b[1m";
inline constexpr std::string_view dim = "\x1b[2m";
inline constexpr std::string_view reset = "\x1b[0m";
}  // namespace ansi

bool stdout_is_tty();
bool stderr_is_tty();

void ok_line(std::string_view message);
void warn_line(std::string_view message);
void error_line(std::string_view message);
void info_line(std::string_view text);
/// A plain line on standard error: a note beside the data that scripts read from standard output.
void note_line(std::string_view text);
/// The verdict of search and part: "OK: {count} components (query: {query})", or for an expired
/// answer "OK: {count} components ({stale})" with a note such as "stale, 12 min old: DigiKey rate limit".
void result_line(std::size_t count, std::string_view query, std::string_view stale = {});
/// "OK: {message}" on standard error: the verdict of a command whose data goes to standard output.
void verdict_line(std::string_view message);
/// "stale, 12 min old: DigiKey rate limit": the note of an expired answer given because DigiKey could not answer.
std::string stale_note(uint64_t age_s, std::string_view reason);
/// Pretty JSON (two-space indent) and a newline on standard output.
void print_json(const nlohmann::json& value);

/// Removes every "ESC [ ... letter" sequence; any other ESC is kept.
std::string strip_ansi(std::string_view text);

/// Writes the whole text to a file descriptor. After a failed write (a closed
/// pipe, a full disk) the stream counts as ended and later output is dropped.
void write_stream(int fd, std::string_view text);

/// A write to standard output (else standard error) that failed for any reason but a
/// reader that went away (a broken pipe), as "write standard output: No space left on
/// device"; nothing when every write went through.
std::optional<std::string> write_failure();
