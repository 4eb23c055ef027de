#pragma once
// How much of a priced BOM goes back to a model: a whole document of a large BOM would fill its
// context with lines that need nothing.
#include <optional>
#include <string_view>

#include <nlohmann/json.hpp>

/// attention: the totals and the lines not plainly priced; all: every line; summary: totals only.
enum class BomDetail { attention, all, summary };

std::optional<BomDetail> bom_detail_from_name(std::string_view name);

/// A line that is not priced, or priced with something to look at (short of stock, not active,
/// from a marketplace seller, a stale price).
bool line_needs_attention(const nlohmann::json& line);

/// The priced BOM document cut to `detail`. Lines left out are counted in "lines_omitted" (and
/// skipped rows in "skipped_omitted" for a summary), so the answer always says what it holds.
nlohmann::json bom_at_detail(nlohmann::json bom, BomDetail detail);
