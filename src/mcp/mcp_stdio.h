#pragma once
// MCP over a pair of file descriptors (standard input and output): one JSON-RPC message per line
// each way. Nothing but protocol messages is ever written to `out_fd`.
#include "base/result.h"
#include "mcp/mcp_tools.h"

struct McpStdioLimits {
  unsigned running = 8;  // tool calls at work at once, each on a thread of the pool
  unsigned queued = 64;  // calls waiting for a thread; beyond that, reading waits
};

/// Serves until `in_fd` ends, then waits for the calls still running and sends their answers
/// (each tool call is bounded by its own time limits). A line over 4 MiB is skipped without being
/// kept and answered with -32600 and a null id. A cancelled call gets no answer; once the reader
/// of `out_fd` has gone, every call counts as cancelled (SIGPIPE must be ignored, as start-up has it).
/// Fails only when reading fails.
Result<Ok> serve_mcp_stdio(const McpTools& tools, int in_fd, int out_fd, const McpStdioLimits& limits = {});
