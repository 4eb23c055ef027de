#include "install/install.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <optional>

#include "BUILD_SKILL_DOC.h"
#include "MAIN_SKILL_DOC.h"
#include "base/console.h"
#include "base/env_text.h"
#include "install/completions.h"

namespace {

constexpr std::string_view HOOK_MARKER = "# orvane-digikey completions";
constexpr std::string_view HOOK = "\n# orvane-digikey completions\neval \"$(orvane-digikey completions bash 2>/dev/null)\"\n";

std::string os_error(int err) { return std::strerror(err); }

Result<Ok> create_dir(const std::string& dir) {
  std::error_code ec;
  std::filesystem::create_directories(dir, ec);
  if (ec) return std::unexpected("create " + dir + ": " + ec.message());
  return Ok{};
}

// One write call for the whole text where the system takes it, so a failure
// rarely leaves part of it behind.
Result<Ok> write_all(int fd, std::string_view data) {
  while (!data.empty()) {
    ssize_t n = ::write(fd, data.data(), data.size());
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return std::unexpected(os_error(errno));
    if (n == 0) return std::unexpected("nothing written");
    data.remove_prefix(static_cast<size_t>(n));
  }
  return Ok{};
}

Result<Ok> write_and_close(int fd, std::string_view data) {
  auto written = write_all(fd, data);
  // A failed close can be the first report of a failed write (NFS, quotas).
  if (::close(fd) != 0 && written) return std::unexpected(os_error(errno));
  return written;
}

Result<Ok> write_file(const std::string& path, std::string_view data) {
  int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (fd < 0) return std::unexpected("write " + path + ": " + os_error(errno));
  auto written = write_and_close(fd, data);
  if (!written) return std::unexpected("write " + path + ": " + written.error());
  return Ok{};
}

std::optional<std::string> read_file(const std::string& path) {
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return std::nullopt;
  std::string text;
  char buf[65536];
  for (;;) {
    ssize_t n = ::read(fd, buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      ::close(fd);
      return std::nullopt;
    }
    if (n == 0) break;
    text.append(buf, static_cast<size_t>(n));
  }
  ::close(fd);
  return text;
}

Result<std::string> install_file(const std::string& dir, const std::string& name, std::string_view content) {
  if (auto made = create_dir(dir); !made) return std::unexpected(made.error());
  std::string file = dir + "/" + name;
  if (auto written = write_file(file, content); !written) return std::unexpected(written.error());
  return file;
}

// Appends the hook unless .bashrc already has it; never creates .bashrc.
void hook_bashrc(const std::string& home) {
  const std::string bashrc = home + "/.bashrc";
  // Searched as bytes: a .bashrc that is not valid UTF-8 can still hold the hook.
  if (read_file(bashrc).value_or("").find(HOOK_MARKER) != std::string::npos) return;
  int fd = ::open(bashrc.c_str(), O_WRONLY | O_APPEND | O_CLOEXEC);
  if (fd < 0) {
    warn_line(".bashrc: " + os_error(errno));
    return;
  }
  if (auto appended = write_and_close(fd, HOOK); !appended) {
    warn_line(".bashrc: " + appended.error());
    return;
  }
  ok_line("appended completion source line to ~/.bashrc (open a new shell for it to take effect)");
}

}  // namespace

Result<Ok> run_install(const CommandTreeView& tree) {
  // Not valid text counts as unset; an empty HOME would put the files below / or the working directory.
  const std::string home = env_text("HOME").value_or("");
  if (home.empty()) return std::unexpected("HOME env var not set");

  auto skill = install_file(home + "/.claude/skills/orvane-digikey", "SKILL.md", MAIN_SKILL_DOC);
  if (!skill) return std::unexpected(skill.error());
  ok_line("installed skill \u2192 " + *skill);

  auto build_skill = install_file(home + "/.claude/skills/orvane-digikey-build", "SKILL.md", BUILD_SKILL_DOC);
  if (!build_skill) return std::unexpected(build_skill.error());
  ok_line("installed build skill \u2192 " + *build_skill);

  auto script = completion_script(tree, "bash");
  if (!script) return std::unexpected(script.error());
  auto completions = install_file(home + "/.local/share/bash-completion/completions", "orvane-digikey", *script);
  if (!completions) return std::unexpected(completions.error());
  ok_line("installed completions \u2192 " + *completions);

  hook_bashrc(home);
  return Ok{};
}
