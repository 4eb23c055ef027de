#include "base/console.h"

#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <mutex>
#include <utility>

namespace {

struct Stream {
  std::mutex lock;
  bool ended = false;
  int error = 0;  // errno of the failed write that ended it; 0 for a broken pipe
};

Stream& stream(int fd) {
  static Stream out, err;
  return fd == STDERR_FILENO ? err : out;
}

std::string labelled(bool tty, std::string_view colour, std::string_view label, std::string_view message) {
  std::string line;
  if (tty) {
    line.append(colour).append(ansi::bold).append(label).append(ansi::reset).append(" ").append(message);
  } else {
    line.append(label).append(" ").append(strip_ansi(message));
  }
  line += '\n';
  return line;
}

}  // namespace

bool stdout_is_tty() {
  static const bool tty = isatty(STDOUT_FILENO) == 1;
  return tty;
}

bool stderr_is_tty() {
  static const bool tty = isatty(STDERR_FILENO) == 1;
  return tty;
}

void write_stream(int fd, std::string_view text) {
  Stream& s = stream(fd);
  std::lock_guard guard(s.lock);
  while (!s.ended && !text.empty()) {
    ssize_t n = ::write(fd, text.data(), text.size());
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      s.ended = true;
      s.error = n < 0 ? errno : EIO;
      if (s.error == EPIPE) s.error = 0;
      break;
    }
    text.remove_prefix(static_cast<size_t>(n));
  }
}

std::optional<std::string> write_failure() {
  for (auto [fd, name] : {std::pair{STDOUT_FILENO, "standard output"}, {STDERR_FILENO, "standard error"}}) {
    Stream& s = stream(fd);
    std::lock_guard guard(s.lock);
    if (s.error != 0) return std::string("write ") + name + ": " + std::strerror(s.error);
  }
  return std::nullopt;
}

void ok_line(std::string_view message) {
  write_stream(STDOUT_FILENO, labelled(stdout_is_tty(), ansi::green, "OK:", message));
}

void verdict_line(std::string_view message) {
  write_stream(STDERR_FILENO, labelled(stderr_is_tty(), ansi::green, "OK:", message));
}

void warn_line(std::string_view message) {
  write_stream(STDERR_FILENO, labelled(stderr_is_tty(), ansi::yellow, "WARN:", message));
}

void error_line(std::string_view message) {
  write_stream(STDERR_FILENO, labelled(stderr_is_tty(), ansi::red, "ERROR:", message));
}

void info_line(std::string_view text) {
  std::string line = stdout_is_tty() ? std::string(text) : strip_ansi(text);
  line += '\n';
  write_stream(STDOUT_FILENO, line);
}

void note_line(std::string_view text) {
  std::string line = stderr_is_tty() ? std::string(text) : strip_ansi(text);
  line += '\n';
  write_stream(STDERR_FILENO, line);
}

std::string stale_note(uint64_t s, std::string_view reason) {
  std::string age = s < 60         ? std::to_string(s) + " s"
                    : s < 120 * 60 ? std::to_string(s / 60) + " min"
                    : s < 48 * 3600 ? std::to_string(s / 3600) + " h"
                                    : std::to_string(s / 86400) + " days";
  return "stale, " + age + " old: " + std::string(reason);
}

void result_line(std::size_t count, std::string_view query, std::string_view stale) {
  std::string verdict = std::to_string(count) + " components (" +
                        (stale.empty() ? "query: " + std::string(query) : std::string(stale)) + ")";
  std::string line;
  if (stderr_is_tty())
    line.append(ansi::green).append(ansi::bold).append("OK:").append(ansi::reset);
  else
    line.append("OK:");
  line.append(" ").append(verdict).append("\n");
  write_stream(STDERR_FILENO, line);
}

void print_json(const nlohmann::json& value) {
  // Replace invalid UTF-8 rather than throw: a record can carry any bytes.
  write_stream(STDOUT_FILENO, value.dump(2, ' ', false, nlohmann::json::error_handler_t::replace) + "\n");
}

std::string strip_ansi(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] != '\x1b' || i + 1 >= text.size() || text[i + 1] != '[') {
      out += text[i];
      continue;
    }
    i += 2;  // past "ESC ["
    while (i < text.size() && !((text[i] >= 'A' && text[i] <= 'Z') || (text[i] >= 'a' && text[i] <= 'z'))) ++i;
    // i is on the final letter (or past the end); the loop's ++i steps over it.
  }
  return out;
}
