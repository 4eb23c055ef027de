/*
 * Runs a program found through PATH with standard input from /dev/null and each output stream on
 * its own pipe, then reads both pipes and reaps the child under one deadline. The child gets its
 * own process group, and on a timeout or a failed poll the whole group is killed before the wait.
 * Fd closes each descriptor when it leaves scope, so an early return leaves no pipe end open.
 */
#include "app/tab/process.h"

#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <csignal>
#include <cstring>

extern char** environ;

namespace {

// Owns one descriptor; copying is deleted so two owners never close the same number.
struct Fd {
  int fd = -1;
  Fd() = default;
  explicit Fd(int f) : fd(f) {}
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  ~Fd() { reset(); }
  void reset() {
    if (fd >= 0) ::close(fd);
    fd = -1;
  }
};

std::string system_reason(int err) { return std::strerror(err); }

// Reads both pipes as data arrives, so a child filling one of them never blocks
// while we wait on the other. False when the deadline came first.
Result<bool> drain(Fd& out_fd, Fd& err_fd, std::string& out, std::string& err,
                   std::chrono::steady_clock::time_point deadline) {
  char buf[65536];
  while (out_fd.fd >= 0 || err_fd.fd >= 0) {
    // Rounded up so that a remainder under one millisecond still gives poll a nonzero wait instead
    // of ending the drain early.
    auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) return false;
    // A pipe already reset has fd -1, which poll ignores and reports with no events.
    pollfd fds[2] = {{out_fd.fd, POLLIN, 0}, {err_fd.fd, POLLIN, 0}};
    int n = ::poll(fds, 2, static_cast<int>(std::min<std::chrono::milliseconds::rep>(left.count(), INT_MAX)));
    if (n < 0) {
      if (errno == EINTR) continue;
      return std::unexpected("poll: " + system_reason(errno));
    }
    Fd* pipes[2] = {&out_fd, &err_fd};
    std::string* sinks[2] = {&out, &err};
    for (int i = 0; i < 2; ++i) {
      if (pipes[i]->fd < 0 || fds[i].revents == 0) continue;
      ssize_t got = ::read(pipes[i]->fd, buf, sizeof buf);
      if (got > 0) {
        sinks[i]->append(buf, static_cast<size_t>(got));
      } else if (got == 0 || errno != EINTR) {
        // End of file, or a read error other than an interruption, closes that pipe; the loop ends
        // once both are closed.
        pipes[i]->reset();
      }
    }
  }
  return true;
}

}  // namespace

Result<ProcessOutcome> run_process(const std::vector<std::string>& argv) {
  return run_process_limited(argv, CHILD_TIME_LIMIT);
}

Result<ProcessOutcome> run_process_limited(const std::vector<std::string>& argv, std::chrono::milliseconds limit) {
  if (argv.empty()) return std::unexpected("no program given");
  // The deadline is fixed before spawning, so reading the pipes and waiting for the exit share one
  // limit.
  const auto deadline = std::chrono::steady_clock::now() + limit;
  int out_pipe[2], err_pipe[2];
  // O_CLOEXEC keeps these ends out of the child; the dup2 actions below give it descriptors 1 and
  // 2 without the flag.
  if (::pipe2(out_pipe, O_CLOEXEC) != 0) return std::unexpected(system_reason(errno));
  Fd out_read(out_pipe[0]), out_write(out_pipe[1]);
  if (::pipe2(err_pipe, O_CLOEXEC) != 0) return std::unexpected(system_reason(errno));
  Fd err_read(err_pipe[0]), err_write(err_pipe[1]);

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_adddup2(&actions, out_write.fd, 1);
  posix_spawn_file_actions_adddup2(&actions, err_write.fd, 2);

  std::vector<char*> args;
  for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);

  // Its own process group, so that a child out of time goes together with whatever it started.
  posix_spawnattr_t attributes;
  posix_spawnattr_init(&attributes);
  posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETPGROUP);
  // Group id 0 makes the child's pid its group id, which kill(-pid) below relies on.
  posix_spawnattr_setpgroup(&attributes, 0);

  pid_t pid = 0;
  int rc = ::posix_spawnp(&pid, args[0], &actions, &attributes, args.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  posix_spawnattr_destroy(&attributes);
  // posix_spawnp returns the error number itself rather than setting errno, so a program missing
  // from PATH reads "No such file or directory".
  if (rc != 0) return std::unexpected(system_reason(rc));

  // Our copies of the write ends must go, or the reads below never see end of file.
  out_write.reset();
  err_write.reset();

  ProcessOutcome outcome;
  auto drained = drain(out_read, err_read, outcome.out, outcome.err, deadline);
  // A poll failure also kills the child, but only a false from drain counts as a timeout.
  bool killed = !drained || !*drained;
  if (killed) ::kill(-pid, SIGKILL);
  outcome.timed_out = drained && !*drained;

  // A child may close its streams and run on: the deadline holds for the wait too.
  int wstatus = 0;
  while (true) {
    // After a kill the wait blocks, since SIGKILL ends the group. Otherwise it checks every 10 ms
    // until the deadline and then kills.
    pid_t done = ::waitpid(pid, &wstatus, killed ? 0 : WNOHANG);
    if (done == pid) break;
    if (done < 0 && errno != EINTR) return std::unexpected("waitpid: " + system_reason(errno));
    if (done == 0 && std::chrono::steady_clock::now() >= deadline) {
      killed = outcome.timed_out = true;
      ::kill(-pid, SIGKILL);
    } else if (done == 0) {
      ::poll(nullptr, 0, 10);
    }
  }
  // The drain error is returned only after the child is reaped, so no zombie is left behind.
  if (!drained) return std::unexpected(drained.error());
  if (WIFEXITED(wstatus)) {
    outcome.exited = true;
    outcome.status = WEXITSTATUS(wstatus);
  } else if (WIFSIGNALED(wstatus)) {
    // A child killed for its time thus reports exited false and status 9.
    outcome.status = WTERMSIG(wstatus);
  }
  return outcome;
}
