/*
 * Cuts a priced BOM document down to one of three detail levels before it goes back to a model.
 * bom_detail_from_name reads the level from an argument, line_needs_attention picks the lines the
 * attention level keeps, and bom_at_detail rewrites the document and records how much it dropped.
 */
#include "mcp/mcp_bom_detail.h"

#include <cstdint>

#include "base/json_members.h"

using nlohmann::json;

std::optional<BomDetail> bom_detail_from_name(std::string_view name) {
  if (name == "attention") return BomDetail::attention;
  if (name == "all") return BomDetail::all;
  if (name == "summary") return BomDetail::summary;
  return std::nullopt;
}

bool line_needs_attention(const json& line) {
  // Any status other than exactly "priced" needs attention, whatever the flags say.
  if (string_member(line, "status") != "priced") return true;
  for (const char* flag : {"short_of_stock", "lifecycle_warning", "marketplace", "stale"})
    if (flag_member(line, flag)) return true;
  return false;
}

json bom_at_detail(json bom, BomDetail detail) {
  // A document that is not an object is passed back unchanged, without lines_omitted.
  if (!bom.is_object()) return bom;
  json* lines = bom.contains("lines") && bom["lines"].is_array() ? &bom["lines"] : nullptr;
  uint64_t omitted = 0;
  if (detail == BomDetail::summary) {
    if (lines) omitted = lines->size(), *lines = json::array();
    if (bom.contains("skipped") && bom["skipped"].is_array()) {
      bom["skipped_omitted"] = bom["skipped"].size();
      bom["skipped"] = json::array();
    }
  } else if (detail == BomDetail::attention && lines) {
    json kept = json::array();
    for (json& line : *lines) {
      if (line_needs_attention(line)) kept.push_back(std::move(line));
      else ++omitted;
    }
    *lines = std::move(kept);
  }
  // Written at every level, so "all" and a document without a lines array both report 0.
  bom["lines_omitted"] = omitted;
  return bom;
}
