#pragma once
// tools/call: the tool's name and arguments read, then either the answer at once (an unknown tool,
// arguments a model must fix) or the call for the transport to run.
#include <cstddef>
#include <functional>
#include <string>

#include <nlohmann/json.hpp>

#include "mcp/mcp_protocol.h"
#include "mcp/mcp_tools.h"

/// The BOM tool's error while the face has no BOM pricing.
inline constexpr const char* NO_BOM_PRICING = "price_bom needs a backend with BOM pricing";

/// Progress notifications a BOM call sends in any one second, at most.
inline constexpr std::size_t MCP_PROGRESS_PER_SECOND = 10;

McpOutcome tools_call(const McpTools& tools, const nlohmann::json& id, const nlohmann::json& params);

/// A tool's answer as a CallToolResult: structuredContent, the summary, then the same JSON as
/// text for clients that read no structured content. A failure is a result with isError, its
/// text the error.
nlohmann::json tool_result(const Result<McpAnswer>& answer, const std::function<std::string(const nlohmann::json&)>& summary);
nlohmann::json tool_error(const std::string& text);

/// The tools whose answers may be at hand (see McpTools::search_at_hand).
enum class McpTool { search, part };
/// The CallToolResult of a search or look-up answer, written as it goes out.
McpResultText call_result_text(const Result<McpAnswer>& answer, McpTool tool);
