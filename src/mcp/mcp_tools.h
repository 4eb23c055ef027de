#pragma once
// What the MCP server's tools call: a record of functions each face fills with its own way of
// answering (the stdio command with the service's client or DigiKey directly, serve with its own
// cache), so the protocol never knows who answers.
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

#include "base/result.h"
#include "digikey/locale.h"

/// A tool's answer: the JSON the service answers, and a note for the summary ("stale, 12 min
/// old: DigiKey rate limit") or "".
struct McpAnswer {
  nlohmann::json value;
  std::string note;
};

/// A CallToolResult written as compact JSON text.
using McpResultText = std::shared_ptr<const std::string>;

/// Part look-ups settled so far, of all the look-ups the BOM asks.
using BomProgress = std::function<void(uint64_t looked_up, uint64_t total)>;

/// Errors are the text the one-shot commands print for that failure, without "ERROR: ".
/// A function left unset is a tool this face cannot answer yet: its calls get a tool error.
struct McpTools {
  /// Where the answers come from, for the server's description and the log: a URL, "DigiKey directly".
  std::string backend;
  /// A keyword search: the SearchResult, in the currency and site asked (unset: the face's own).
  std::function<Result<McpAnswer>(const std::string& keyword, uint32_t limit, bool in_stock_only,
                                  const LocaleChoice& locale)>
      search;
  /// A part look-up: the SearchResult, empty when no part has that number.
  std::function<Result<McpAnswer>(const std::string& part_number, const LocaleChoice& locale)> part;
  /// Prices a BOM. `body` is the service's bom action without "action": {"csv"|"lines", "boards",
  /// "spares"} and "currency" and "site" when asked; the answer is the priced BOM document. `cancelled` turns true once nobody waits.
  std::function<Result<McpAnswer>(const nlohmann::json& body, const BomProgress& progress,
                                  const std::function<bool()>& cancelled)>
      bom;
  /// Candidates for one part at a need: the service's substitutes answer.
  std::function<Result<McpAnswer>(const std::string& part_number, uint64_t need)> substitutes;
  /// The backend's health object.
  std::function<Result<McpAnswer>()> health;
  /// Optional: the result of a search or look-up when it is at hand without waiting (a fresh
  /// answer in memory), so a transport can give it on the spot instead of handing the call on. It
  /// is the whole CallToolResult already written (call_result_text), which a face that answers
  /// the same question often can keep rather than write again.
  std::function<std::optional<McpResultText>(const std::string& keyword, uint32_t limit, bool in_stock_only,
                                             const LocaleChoice& locale)>
      search_at_hand;
  std::function<std::optional<McpResultText>(const std::string& part_number, const LocaleChoice& locale)>
      part_at_hand;
};
