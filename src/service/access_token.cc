#include "service/access_token.h"

#include <fcntl.h>
#include <strings.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "base/env_text.h"

namespace {

constexpr const char* VARIABLE = "ORVANE_SERVE_TOKEN";
constexpr const char* NOT_VISIBLE_ASCII = ": the access token may hold only visible ASCII characters (no spaces)";

bool visible_ascii(std::string_view text) {
  for (unsigned char c : text)
    if (c < 0x21 || c > 0x7e) return false;
  return true;
}

}  // namespace

Result<std::string> checked_access_token(std::string token, std::string_view source) {
  const std::string where(source);
  if (token.size() < MIN_ACCESS_TOKEN_BYTES)
    return std::unexpected(where + ": the access token must be at least " + std::to_string(MIN_ACCESS_TOKEN_BYTES) +
                           " bytes long (it has " + std::to_string(token.size()) + ")");
  if (token.size() > MAX_ACCESS_TOKEN_BYTES)
    return std::unexpected(where + ": the access token must be at most " + std::to_string(MAX_ACCESS_TOKEN_BYTES) +
                           " bytes long");
  if (!visible_ascii(token)) return std::unexpected(where + NOT_VISIBLE_ASCII);
  return token;
}

namespace {

// What a file that is not a regular one is, for the refusal.
const char* kind_of(mode_t mode) {
  if (S_ISDIR(mode)) return "a directory";
  if (S_ISFIFO(mode)) return "a FIFO";
  if (S_ISSOCK(mode)) return "a socket";
  if (S_ISCHR(mode) || S_ISBLK(mode)) return "a device";
  return "not a plain file";
}

}  // namespace

Result<std::string> read_token_file(const std::string& path) {
  // Non-blocking, so opening a FIFO never waits for a writer; only a regular file is read at all.
  int fd = open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
  if (fd < 0) return std::unexpected(std::string(std::strerror(errno)));
  struct stat st{};
  if (fstat(fd, &st) != 0) {
    int err = errno;
    close(fd);
    return std::unexpected(std::string(std::strerror(err)));
  }
  if (!S_ISREG(st.st_mode)) {
    close(fd);
    return std::unexpected(std::string("not a regular file (") + kind_of(st.st_mode) + ")");
  }
  // One byte past the longest token and its CRLF is enough to tell a line that is too long.
  std::string text(MAX_ACCESS_TOKEN_BYTES + 3, '\0');
  std::size_t got = 0;
  while (got < text.size()) {
    ssize_t n = read(fd, text.data() + got, text.size() - got);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      int err = errno;
      close(fd);
      return std::unexpected(std::string(std::strerror(err)));
    }
    if (n == 0) break;
    got += static_cast<std::size_t>(n);
  }
  close(fd);
  text.resize(got);
  std::string line = text.substr(0, text.find('\n'));
  if (line.ends_with('\r')) line.pop_back();
  return line;
}

Result<std::optional<std::string>> access_token_setting(const std::optional<std::string>& token_file) {
  if (token_file) {
    const std::string source = "--token-file " + *token_file;
    auto line = read_token_file(*token_file);
    if (!line) return std::unexpected(source + ": " + line.error());
    auto token = checked_access_token(std::move(*line), source);
    if (!token) return std::unexpected(token.error());
    return std::optional(std::move(*token));
  }
  if (!env_is_set(VARIABLE)) return std::nullopt;
  auto text = env_text(VARIABLE);
  // Not UTF-8, so not visible ASCII either: refused rather than taken as unset.
  if (!text) return std::unexpected(std::string(VARIABLE) + NOT_VISIBLE_ASCII);
  auto token = checked_access_token(std::move(*text), VARIABLE);
  if (!token) return std::unexpected(token.error());
  return std::optional(std::move(*token));
}

bool same_token(std::string_view expected, std::string_view given) {
  std::size_t differ = expected.size() ^ given.size();
  for (std::size_t i = 0; i < expected.size(); ++i) {
    const unsigned char theirs = i < given.size() ? static_cast<unsigned char>(given[i]) : 0;
    differ |= static_cast<unsigned char>(expected[i]) ^ theirs;
  }
  return differ == 0;
}

bool authorized(const std::optional<std::string>& token, std::optional<std::string_view> authorization) {
  if (!token) return true;
  if (!authorization) return false;
  std::string_view value = *authorization;
  // The scheme's name is case-insensitive; the token follows after one or more spaces.
  constexpr std::string_view scheme = "Bearer ";
  if (value.size() < scheme.size() || strncasecmp(value.data(), scheme.data(), scheme.size()) != 0) return false;
  value.remove_prefix(scheme.size());
  while (value.starts_with(' ')) value.remove_prefix(1);
  return same_token(*token, value);
}

bool authorized(const ServiceContext& context, const HttpServerRequest& request) {
  return authorized(context.access_token, find_header(request.headers, "Authorization"));
}

HttpAnswer access_refused() {
  HttpAnswer answer = error_response(401, "missing or wrong access token");
  answer.headers.push_back({"WWW-Authenticate", "Bearer"});
  return answer;
}
