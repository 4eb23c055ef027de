#pragma once
// Runs a child program by name and collects what it printed.
#include <chrono>
#include <functional>
#include <string>
#include <vector>

#include "base/result.h"

/// How long a child may run before it is killed.
inline constexpr std::chrono::seconds CHILD_TIME_LIMIT{10};

struct ProcessOutcome {
  bool exited = false;  // false when a signal ended the child
  int status = 0;       // exit status, or the signal number
  std::string out;
  std::string err;
  bool timed_out = false;  // killed (with all it started) when its time ran out
  bool succeeded() const { return exited && status == 0; }
};

/// Starts argv[0] through PATH (no shell) with an empty standard input, waits for
/// it at most `limit`, and returns both output streams. The error is the system's
/// reason when the child cannot be started.
Result<ProcessOutcome> run_process_limited(const std::vector<std::string>& argv, std::chrono::milliseconds limit);

/// run_process_limited with CHILD_TIME_LIMIT.
Result<ProcessOutcome> run_process(const std::vector<std::string>& argv);

/// The seam through which the tab operations run orvane-cli.
using ProcessRunner = std::function<Result<ProcessOutcome>(const std::vector<std::string>& argv)>;
