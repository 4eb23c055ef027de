#pragma once
// `orvane-digikey mcp`: the MCP server for agents on standard input and output.
#include <optional>
#include <string>

#include "base/result.h"
#include "client/backend.h"
#include "digikey/client.h"
#include "mcp/mcp_tools.h"

struct McpArgs {
  std::optional<std::string> api;  // --api, else DIGIKEY_API
};

/// The tools answered by the backend, through the service's client (with its access token, if any).
McpTools backend_mcp_tools(const Backend& backend);
/// The tools answered by DigiKey itself (no backend), through `client`, which must outlive them.
McpTools direct_mcp_tools(DigikeyClient& client);

/// Chooses the backend once, as the one-shot commands do, says which on standard error, then serves
/// until standard input ends.
Result<Ok> run_mcp(const McpArgs& args);
