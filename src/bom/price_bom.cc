// price_bom: every line's part looked up (several at a time), then the lines that found the same DigiKey
// product merged into one, then each line priced. Merging needs every answer, so lines are priced and
// reported once the last look-up has settled; progress before that is counted in look-ups.
#include <atomic>
#include <mutex>
#include <system_error>
#include <thread>
#include <unordered_map>

#include "base/utf8.h"
#include "bom/price_bom.h"
#include "bom/pricing.h"
#include "bom/priced_bom.h"

namespace {

// The look-ups of every line, at most `jobs` at a time.
struct LookUps {
  const BomSheet& sheet;
  const BomOrder& order;
  const LineLookupFn& lookup;
  const std::function<bool()>& cancelled;
  const std::function<void(std::size_t, std::size_t)>& on_looked_up;

  std::vector<LineLookup> found = std::vector<LineLookup>(sheet.lines.size());
  std::vector<bool> asked = std::vector<bool>(sheet.lines.size());
  std::mutex taking;
  std::size_t next = 0;
  std::size_t to_ask = 0;
  std::size_t settled = 0;
  std::string stopped;  // once set, why the lines not yet started are not looked up

  // The next line to look up, and why it is not to be asked after all (empty: ask).
  std::optional<std::pair<std::size_t, std::string>> take() {
    std::lock_guard lock(taking);
    while (next < sheet.lines.size() && !asked[next]) ++next;
    if (next == sheet.lines.size()) return std::nullopt;
    const std::size_t index = next++;
    if (stopped.empty() && cancelled) {
      bool stop_now = true;  // a check that throws counts as a cancel
      try {
        stop_now = cancelled();
      } catch (...) {
      }
      if (stop_now) stopped = "cancelled";
    }
    return std::pair{index, stopped};
  }

  void settle(std::size_t index, LineLookup outcome) {
    std::lock_guard lock(taking);
    if (outcome.kind == LineLookup::Kind::failed && outcome.rate_limited && stopped.empty())
      stopped = outcome.error.empty() ? "DigiKey rate limit" : outcome.error;
    found[index] = std::move(outcome);
    ++settled;
    if (on_looked_up) try {
        on_looked_up(settled, to_ask);
      } catch (...) {
      }
  }

  void work() {
    while (auto taken = take()) {
      auto [index, stop] = *taken;
      LineLookup outcome;
      if (!stop.empty()) {
        outcome.error = stop;
      } else {
        try {
          outcome = lookup(lookup_part(sheet.lines[index]));
        } catch (...) {
          outcome = LineLookup{.error = "internal error"};
        }
      }
      settle(index, std::move(outcome));
    }
  }

  void run(unsigned jobs) {
    for (std::size_t i = 0; i < sheet.lines.size(); ++i) {
      asked[i] = is_looked_up(sheet.lines[i], order);
      to_ask += asked[i];
    }
    std::vector<std::jthread> workers;
    const std::size_t wanted = std::min<std::size_t>(std::max(jobs, 1U), to_ask);
    // This thread is one of the workers, so every line is looked up even when no thread can be started.
    for (std::size_t i = 1; i < wanted; ++i) try {
        workers.emplace_back([this] { work(); });
      } catch (const std::system_error&) {
        break;
      }
    work();
  }
};

// The DigiKey product a look-up found, as DigiKey names it; empty when it found none.
std::string product_key(const LineLookup& lookup) {
  if (lookup.kind != LineLookup::Kind::found || lookup.offer.result.components.empty()) return {};
  const Component& product = lookup.offer.result.components.front();
  if (product.mpn.empty()) return {};
  return ascii_lower(product.manufacturer) + '\n' + ascii_lower(product.mpn);
}

// The lines with what their look-ups found, those that found the same product joined into the first of them.
std::vector<std::pair<BomLine, LineLookup>> merge_by_product(const BomSheet& sheet, std::vector<LineLookup> found) {
  std::vector<std::pair<BomLine, LineLookup>> merged;
  std::unordered_map<std::string, std::size_t> products;  // product key -> index in merged
  for (std::size_t i = 0; i < sheet.lines.size(); ++i) {
    BomLine line = sheet.lines[i];
    if (line.source_lines.empty()) line.source_lines = {line.line};
    const std::string key = product_key(found[i]);
    if (!key.empty()) {
      auto [at, added] = products.try_emplace(key, merged.size());
      // Quantities are capped per row and rows per BOM, so a sum never comes near overflowing.
      if (!added) {
        join_line(merged[at->second].first, line);
        continue;
      }
    }
    merged.emplace_back(std::move(line), std::move(found[i]));
  }
  return merged;
}

// The currency a found part was priced in.
std::string offer_currency(const LineLookup& lookup) {
  const auto& locale = lookup.offer.result.locale;
  return locale ? locale->currency : "USD";
}

// The BOM's currency: the one DigiKey priced its first found part in (the one asked when none was found).
// A part priced in another one cannot join the total, so its line is refused rather than mislabelled.
std::string settle_currency(std::vector<std::pair<BomLine, LineLookup>>& lines, const BomOrder& order) {
  std::optional<std::string> currency;
  for (auto& [line, found] : lines) {
    if (found.kind != LineLookup::Kind::found) continue;
    const std::string priced_in = offer_currency(found);
    if (!currency) currency = priced_in;
    if (priced_in != *currency)
      found = LineLookup{.error = "DigiKey priced this part in " + priced_in + ", the BOM in " + *currency};
  }
  return currency.value_or(order.currency);
}

// The resolving steps of every line that needs attention, at most `jobs` lines at a time, asking DigiKey
// until the look-ups are cancelled or rate limited.
struct Resolver {
  const BomOrder& order;
  const LineLookupFn& lookup;
  const Resolving& resolving;
  const std::function<bool()>& cancelled;
  const std::function<void(std::size_t, std::size_t)>& on_looked_up;
  std::mutex lock;
  std::string stopped;
  std::size_t settled = 0, asked = 0;

  // Why nothing more is asked; empty: ask.
  std::string stop_reason() {
    std::lock_guard guard(lock);
    if (stopped.empty() && cancelled) {
      bool stop_now = true;
      try {
        stop_now = cancelled();
      } catch (...) {
      }
      if (stop_now) stopped = "cancelled";
    }
    return stopped;
  }

  void counted(bool before) {
    std::lock_guard guard(lock);
    (before ? asked : settled) += 1;
    if (on_looked_up) try {
        on_looked_up(settled, asked);
      } catch (...) {
      }
  }

  std::optional<LineLookup> look_up(const std::string& part) {
    if (!stop_reason().empty()) return std::nullopt;
    counted(true);
    LineLookup outcome;
    try {
      outcome = lookup(part);
    } catch (...) {
      outcome = LineLookup{.error = "internal error"};
    }
    counted(false);
    if (outcome.kind == LineLookup::Kind::failed && outcome.rate_limited) {
      std::lock_guard guard(lock);
      if (stopped.empty()) stopped = outcome.error.empty() ? "DigiKey rate limit" : outcome.error;
    }
    return outcome;
  }

  std::optional<CandidateLookup> candidates(const std::string& part, bool close_match) {
    if (!stop_reason().empty()) return std::nullopt;
    const CandidateLookupFn& ask = close_match ? resolving.close_matches : resolving.substitutes;
    CandidateLookup outcome;
    try {
      outcome = ask ? ask(part) : CandidateLookup{.error = "not available"};
    } catch (...) {
      outcome = CandidateLookup{.error = "internal error"};
    }
    if (outcome.rate_limited) {
      std::lock_guard guard(lock);
      if (stopped.empty()) stopped = outcome.error.empty() ? "DigiKey rate limit" : outcome.error;
    }
    return outcome;
  }

  void resolve(PricedLine& line, const LineLookup& primary) {
    const Asker ask{.lookup = [this](const std::string& part) { return look_up(part); },
                    .candidates = [this](const std::string& part, bool close) { return candidates(part, close); },
                    .stopped = [this] { return stop_reason(); }};
    use_alternate(line, order, ask);
    if (resolving.substitutes || resolving.close_matches) suggest(line, primary, order, resolving.suggest, ask);
    if (resolving.take_direct) take_direct(line);
  }

  void run(std::vector<PricedLine>& lines, const std::vector<LineLookup>& primaries, unsigned jobs) {
    std::vector<std::size_t> todo;
    for (std::size_t i = 0; i < lines.size(); ++i)
      if (!plainly_priced(lines[i])) todo.push_back(i);
    std::atomic<std::size_t> next = 0;
    auto work = [&] {
      for (std::size_t at = next++; at < todo.size(); at = next++) resolve(lines[todo[at]], primaries[todo[at]]);
    };
    std::vector<std::jthread> workers;
    const std::size_t wanted = std::min<std::size_t>(std::max(jobs, 1U), todo.size());
    for (std::size_t i = 1; i < wanted; ++i) try {
        workers.emplace_back(work);
      } catch (const std::system_error&) {
        break;
      }
    work();
  }
};

}  // namespace

bool is_looked_up(const BomLine& line, const BomOrder& order) {
  return !lookup_part(line).empty() && line_need(line.quantity, order).has_value();
}

PricedBom price_bom(const BomSheet& sheet, const BomOrder& order, const LineLookupFn& lookup, unsigned jobs,
                    const std::function<void(const PricedLine&)>& on_line, const std::function<bool()>& cancelled,
                    const std::function<void(std::size_t, std::size_t)>& on_looked_up, const Resolving& resolving) {
  LookUps lookups{.sheet = sheet, .order = order, .lookup = lookup, .cancelled = cancelled, .on_looked_up = on_looked_up};
  lookups.run(jobs);

  PricedBom bom{.order = order, .skipped = sheet.skipped, .notes = sheet.notes};
  auto merged = merge_by_product(sheet, std::move(lookups.found));
  bom.currency = settle_currency(merged, order);
  std::vector<LineLookup> primaries;
  for (auto& [line, found] : merged) {
    PricedLine priced = price_line(line, order, found);
    priced.currency = bom.currency;
    // What reading the rows noticed comes before what pricing says.
    priced.warnings.insert(priced.warnings.begin(), line.warnings.begin(), line.warnings.end());
    bom.lines.push_back(std::move(priced));
    primaries.push_back(std::move(found));
  }
  // An alternate or a candidate priced in another currency cannot stand in for a line of this BOM.
  const LineLookupFn in_currency = [&lookup, &bom](const std::string& part) {
    LineLookup found = lookup(part);
    if (found.kind == LineLookup::Kind::found && offer_currency(found) != bom.currency)
      return LineLookup{.error = "DigiKey priced this part in " + offer_currency(found) + ", the BOM in " + bom.currency};
    return found;
  };
  Resolver resolver{.order = order, .lookup = in_currency, .resolving = resolving, .cancelled = cancelled,
                    .on_looked_up = on_looked_up, .stopped = lookups.stopped, .settled = lookups.settled,
                    .asked = lookups.to_ask};
  resolver.run(bom.lines, primaries, jobs);
  // Totals first: a line the total cannot hold is refused there, and must be reported as refused.
  bom.totals = bom_totals(bom.lines, order.boards, resolving.suggest > 0);
  if (on_line) {
    for (const PricedLine& line : bom.lines) on_line(line);
  }
  return bom;
}
