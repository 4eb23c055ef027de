#pragma once
// Tools for the tests of the protocol and the transports: scripted answers, and a record of what
// they were asked.
#include <atomic>
#include <mutex>
#include <string>
#include <vector>

#include "digikey/component.h"
#include "mcp/mcp_tools.h"

struct FakeToolLog {
  std::mutex lock;
  std::vector<std::string> asked;  // "search lm358 10 false", "part X", "bom {...}", "health"

  void add(std::string entry) {
    std::lock_guard hold(lock);
    asked.push_back(std::move(entry));
  }
  std::vector<std::string> copy() {
    std::lock_guard hold(lock);
    return asked;
  }
};

inline SearchResult fake_result(const std::string& query) {
  Component c;
  c.digikey_pn = "296-LM358DR-ND";
  c.mpn = "LM358DR";
  c.manufacturer = "Texas Instruments";
  c.stock = 12345;
  c.unit_price = "$0.4200";
  c.price_tiers = {{1, "$0.4200"}, {10, "$0.3800"}};
  return SearchResult{.components = {c}, .count = 120, .query = query};
}

/// Answers search and part from fake_result, health with a small report; no BOM.
inline McpTools fake_tools(FakeToolLog& log) {
  McpTools tools;
  tools.backend = "http://backend.test";
  // The currency and site asked, when any, end the logged line.
  auto locale = [](const LocaleChoice& choice) {
    return (choice.currency ? " " + *choice.currency : "") + (choice.site ? " @" + *choice.site : "");
  };
  tools.search = [&log, locale](const std::string& keyword, uint32_t limit, bool in_stock,
                                const LocaleChoice& choice) -> Result<McpAnswer> {
    log.add("search " + keyword + " " + std::to_string(limit) + " " + (in_stock ? "true" : "false") + locale(choice));
    return McpAnswer{to_json(fake_result(keyword)), ""};
  };
  tools.part = [&log, locale](const std::string& part, const LocaleChoice& choice) -> Result<McpAnswer> {
    log.add("part " + part + locale(choice));
    return McpAnswer{to_json(SearchResult{.query = part}), ""};
  };
  tools.health = [&log]() -> Result<McpAnswer> {
    log.add("health");
    return McpAnswer{{{"ok", true}, {"version", "9.9.9"}, {"api_reachable", true}, {"test_results", 1234}}, ""};
  };
  return tools;
}
