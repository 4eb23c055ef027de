#pragma once
// Search and look-up results of /mcp as the store holds them: read back through the record, and
// fresh ones kept written, since agents ask the same again and again.
#include <optional>
#include <string>

#include "mcp/mcp_tool_call.h"
#include "service/routes.h"

/// A stored answer as the tools hand it on: read back into the record and written again, so that an
/// entry written by another version of the program cannot break the tool's output schema.
Result<McpAnswer> mcp_stored_answer(const CachedAnswer& cached);

/// A fresh answer in memory under `key` as the tool's whole result, written once per stored answer;
/// nothing when the store has no fresh answer.
std::optional<McpResultText> mcp_result_at_hand(ServiceContext& c, const std::string& key, McpTool tool);
