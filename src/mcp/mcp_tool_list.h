#pragma once
// The tools as tools/list describes them: names, titles, descriptions written for a model,
// input schemas, output schemas of exactly what structuredContent holds, and annotations.
#include <string_view>

#include <nlohmann/json.hpp>

inline constexpr std::string_view TOOL_SEARCH = "search_parts";
inline constexpr std::string_view TOOL_PART = "get_part";
inline constexpr std::string_view TOOL_BOM = "price_bom";
inline constexpr std::string_view TOOL_HEALTH = "backend_health";
inline constexpr std::string_view TOOL_SUBSTITUTES = "find_substitutes";

/// The "tools" array of tools/list.
const nlohmann::json& mcp_tool_list();
