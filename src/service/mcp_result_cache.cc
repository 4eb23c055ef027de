#include "service/mcp_result_cache.h"

#include "base/console.h"
#include "base/json_text.h"

Result<McpAnswer> mcp_stored_answer(const CachedAnswer& cached) {
  auto parsed = parse_json_text(cached.text->text());
  if (!parsed) return std::unexpected("stored answer unreadable: " + parsed.error());
  auto result = search_result_from_json(*parsed);
  if (!result) return std::unexpected("stored answer unreadable: " + result.error());
  std::string note = cached.use == CacheUse::stale ? stale_note(cached.age.count(), cached.stale_reason) : "";
  return McpAnswer{to_json(*result), std::move(note)};
}

std::optional<McpResultText> mcp_result_at_hand(ServiceContext& c, const std::string& key, McpTool tool) {
  auto cached = fresh_hit(c.cache, key);
  if (!cached) return std::nullopt;
  ++c.metrics.cache_hits;
  McpWrittenResults& written = c.mcp_written;
  {
    std::lock_guard hold(written.lock);
    if (auto it = written.by_key.find(key); it != written.by_key.end() && it->second.source == cached->text)
      return it->second.result;
  }
  McpResultText result = call_result_text(mcp_stored_answer(*cached), tool);
  std::lock_guard hold(written.lock);
  auto& kept = written.by_key[key];
  written.bytes -= kept.result ? kept.result->size() : 0;
  if (written.bytes + result->size() > MCP_WRITTEN_RESULTS_BYTES) {
    written.by_key.clear();
    written.bytes = 0;
  }
  written.by_key[key] = {cached->text, result};
  written.bytes += result->size();
  return result;
}
