#pragma once
// Runs a child program by name and collects what it printed.
#include <functional>
#include <string>
#include <vector>

#include "base/result.h"

struct ProcessOutcome {
  bool exited = false;  // false when a signal ended the child
  int status = 0;       // exit status, or the signal number
  std::string out;
  std::string err;
  bool succeeded() const { return exited && status == 0; }
};

/// Starts argv[0] through PATH (no shell) with an empty standard input, waits for
/// it, and returns both output streams. The error is the system's reason when the
/// child cannot be started.
Result<ProcessOutcome> run_process(const std::vector<std::string>& argv);

/// The seam through which the tab operations run orvane-cli.
using ProcessRunner = std::function<Result<ProcessOutcome>(const std::vector<std::string>& argv)>;
