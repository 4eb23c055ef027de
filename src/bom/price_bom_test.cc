/*
 * Runs price_bom with look-up lambdas that answer from the part name alone, and checks how many
 * look-ups run at once, the progress and line callbacks, merging, stopping and currency. in_stock,
 * finds and priced_in build LineLookup answers; sheet_of builds sheets whose rows are numbered
 * from 10; statuses flattens a priced BOM into one string per line. Tests that need look-ups to
 * overlap share a mutex and condition variable, and wait_for bounds each wait. With jobs 1 the
 * calling thread does every look-up itself, in sheet order, so those tests can assert exact
 * sequences.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <map>
#include <mutex>
#include <stdexcept>

#include "bom/price_bom.h"
#include "bom/pricing.h"
#include "bom/priced_bom.h"

namespace {

// Non-empty, so the stop reason and each stopped line's reason is this text rather than the
// default "DigiKey rate limit".
const std::string RATE_LIMIT = "DigiKey rate limit reached; retry after 30 s";

// mpn is the part name and the maker is empty, so distinct part names give distinct product keys
// and these answers are never merged.
LineLookup in_stock(const std::string& part) {
  Component c{.digikey_pn = part, .mpn = part, .lifecycle = "Active"};
  return {.kind = LineLookup::Kind::found,
          .offer = {.result = {.components = {c}},
                    .packagings = {{.digikey_pn = part, .package_type = "Cut Tape (CT)", .min_order = 1,
                                    .stock = 1000, .breaks = {{1, 10'000}}}}}};
}

// Lines P0, P1, ... with one piece each; an empty name is a line without part number.
BomSheet sheet_of(const std::vector<std::string>& parts) {
  // A skipped row, so tests can check that skipped rows pass into the priced BOM unchanged.
  BomSheet sheet{.skipped = {{2, "blank"}}};
  for (size_t i = 0; i < parts.size(); ++i)
    sheet.lines.push_back({.line = i + 10,
                           .references = "R" + std::to_string(i),
                           .quantity = 1,
                           .digikey_pn = parts[i],
                           .source_lines = {i + 10}});
  return sheet;
}

std::vector<std::string> numbered(size_t count) {
  std::vector<std::string> parts;
  for (size_t i = 0; i < count; ++i) parts.push_back("P" + std::to_string(i));
  return parts;
}

// One string per line: the reason when the line is not_priced, else the status name, so stop
// reasons and statuses compare in one vector.
std::vector<std::string> statuses(const PricedBom& bom) {
  std::vector<std::string> out;
  for (const PricedLine& line : bom.lines) out.push_back(line.status == LineStatus::not_priced ? line.reason : std::string(line_status_name(line.status)));
  return out;
}

// Waits for `ready` under `m`, at most long enough that a wrong driver fails its test rather than hangs.
template <class Ready>
void wait_for(std::condition_variable& cv, std::unique_lock<std::mutex>& lock, Ready ready) {
  // The predicate form returns once `ready` holds or after 20 seconds, re-checking on every
  // notify.
  cv.wait_for(lock, std::chrono::seconds(20), ready);
}

}  // namespace

TEST(PriceBom, AtMostJobsLookUpsInFlightAndEveryLineInTheSheetsOrder) {
  struct Case { size_t lines; unsigned jobs; size_t most; };
  // {3, 0, 1}: jobs 0 is raised to one worker; {5, 50, 5}: workers are capped at the five lines to
  // look up.
  for (auto [lines, jobs, most] : {Case{20, 1, 1}, {20, 4, 4}, {20, 8, 8}, {5, 50, 5}, {3, 0, 1}}) {
    SCOPED_TRACE(std::to_string(lines) + " lines, " + std::to_string(jobs) + " jobs");
    std::mutex m;
    std::condition_variable cv;
    size_t in_flight = 0, max_in_flight = 0, calls = 0;
    bool all_in = false;  // once `most` were in flight together, nobody waits any more
    auto lookup = [&](const std::string& part) {
      std::unique_lock lock(m);
      ++calls;
      max_in_flight = std::max(max_in_flight, ++in_flight);
      cv.notify_all();
      // The first `most` callers all block until the bound is reached, so max_in_flight equals
      // `most` only if that many really ran together; with most 1 the lone caller waits 200 ms,
      // finds no second one, and releases itself.
      if (in_flight == most && !all_in) {
        // A moment for any look-up past the bound to start; a driver within it waits it out.
        cv.wait_for(lock, std::chrono::milliseconds(200), [&] { return in_flight > most; });
        all_in = true;
        cv.notify_all();
      }
      wait_for(cv, lock, [&] { return all_in; });
      --in_flight;
      return in_stock(part);
    };
    std::atomic<bool> inside{false};
    std::atomic<int> overlaps{0}, reported{0};
    auto on_line = [&](const PricedLine&) {
      // exchange returns true only if another call is still inside, so any concurrent on_line is
      // counted.
      if (inside.exchange(true)) ++overlaps;
      ++reported;
      inside = false;
    };
    const BomSheet sheet = sheet_of(numbered(lines));
    const PricedBom bom = price_bom(sheet, {.boards = 2}, lookup, jobs, on_line);
    EXPECT_EQ(max_in_flight, most);
    EXPECT_EQ(calls, lines);
    EXPECT_EQ(reported, static_cast<int>(lines));
    EXPECT_EQ(overlaps, 0);
    ASSERT_EQ(bom.lines.size(), lines);
    for (size_t i = 0; i < lines; ++i) {
      EXPECT_EQ(bom.lines[i].source, sheet.lines[i]);
      EXPECT_EQ(bom.lines[i].status, LineStatus::priced);
      EXPECT_EQ(bom.lines[i].need, 2u);
    }
    EXPECT_EQ(bom.skipped, sheet.skipped);
    EXPECT_EQ(bom.order.boards, 2u);
    // A copy, since bom_totals takes its lines by non-const reference and may mark lines refused.
    std::vector<PricedLine> priced = bom.lines;
    EXPECT_EQ(bom.totals, bom_totals(priced, 2));
    // Each line needs 2 pieces (quantity 1 on 2 boards) at 10'000, so 20 lines total 400'000.
    EXPECT_EQ(bom.totals.total, static_cast<Micros>(lines) * 20'000);
  }
}

TEST(PriceBom, CountsLookUpsAsTheySettleThenReportsLinesInTheSheetsOrder) {
  std::mutex m;
  std::condition_variable cv;
  std::vector<std::pair<size_t, size_t>> progress;
  std::vector<std::string> reported;
  auto lookup = [&](const std::string& part) {
    std::unique_lock lock(m);
    // With two workers, the one holding P0 waits here while the other settles P1, P3 and P4, so P0
    // settles last; waiting releases m, which on_looked_up needs.
    if (part == "P0") wait_for(cv, lock, [&] { return progress.size() == 3; });  // the first settles last
    return in_stock(part);
  };
  auto on_looked_up = [&](size_t settled, size_t asked) {
    std::lock_guard lock(m);
    EXPECT_TRUE(reported.empty()) << "a line was reported before every look-up settled";
    progress.emplace_back(settled, asked);
    cv.notify_all();
  };
  auto on_line = [&](const PricedLine& line) { reported.push_back(line.part); };
  // The line without a part number is never looked up, so it is not counted.
  const PricedBom bom = price_bom(sheet_of({"P0", "P1", "", "P3", "P4"}), {}, lookup, 2, on_line, {}, on_looked_up);
  // The second count is the 4 lines with a part number, fixed before any look-up starts.
  EXPECT_EQ(progress, (std::vector<std::pair<size_t, size_t>>{{1, 4}, {2, 4}, {3, 4}, {4, 4}}));
  EXPECT_EQ(reported, (std::vector<std::string>{"P0", "P1", "", "P3", "P4"}));
  ASSERT_EQ(bom.lines.size(), 5u);
}

// A look-up answer for `part` that finds the product `mpn` of `maker`.
LineLookup finds(const std::string& mpn, const std::string& maker, Micros unit = 100'000) {
  LineLookup found = in_stock(mpn);
  Component& c = found.offer.result.components.front();
  c.manufacturer = maker;
  // 100'000 each below 10 pieces, 90'000 from 10 on, so merged quantities can cross the break that
  // single rows miss.
  found.offer.packagings.front().breaks = {{1, unit}, {10, unit * 9 / 10}};
  return found;
}

TEST(PriceBom, RowsThatFindOneProductAreOneLine) {
  // Rows name products by DigiKey number, by MPN and with the maker spelt two ways; DigiKey names each one way.
  const std::map<std::string, LineLookup> answers = {
      {"296-1395-1-ND", finds("LM358DR", "Texas Instruments")},
      {"LM358DR", finds("LM358DR", "Texas Instruments")},
      {"lm358dr-alt", finds("lm358dr", "TEXAS INSTRUMENTS")},
      {"NE555P", finds("NE555P", "Texas Instruments")},
      {"XYZ-1", LineLookup{.kind = LineLookup::Kind::not_found}},
      {"XYZ-2", LineLookup{.kind = LineLookup::Kind::not_found}},
  };
  std::atomic<int> calls{0};
  auto lookup = [&](const std::string& part) {
    ++calls;
    return answers.at(part);
  };
  BomSheet sheet;
  auto row = [&](uint64_t line, std::string refs, uint64_t qty, std::string digikey, std::string mpn) {
    sheet.lines.push_back({.line = line, .references = std::move(refs), .quantity = qty, .digikey_pn = std::move(digikey),
                           .mpn = std::move(mpn), .source_lines = {line}});
  };
  row(2, "U1", 5, "296-1395-1-ND", "");
  row(3, "U2", 1, "", "NE555P");
  row(4, "U3", 5, "", "LM358DR");
  row(5, "X1", 1, "", "XYZ-1");
  row(6, "U4", 5, "", "lm358dr-alt");
  row(7, "X2", 1, "", "XYZ-2");
  sheet.lines.back().warnings = {"quantity 1, references name 2"};

  const PricedBom bom = price_bom(sheet, {}, lookup, 3);
  // Every row is asked before merging, since merging needs the answers.
  EXPECT_EQ(calls, 6);
  // The three LM358DR rows become one line; XYZ-1 and XYZ-2 found no product, so their empty keys
  // keep them apart: op amp, NE555P, XYZ-1, XYZ-2.
  ASSERT_EQ(bom.lines.size(), 4u);
  const PricedLine& op_amp = bom.lines[0];
  EXPECT_EQ(op_amp.source.line, 2u);
  EXPECT_EQ(op_amp.source.source_lines, (std::vector<uint64_t>{2, 4, 6}));
  EXPECT_EQ(op_amp.source.references, "U1, U3, U4");
  EXPECT_EQ(op_amp.need, 15u);
  EXPECT_EQ(op_amp.order_quantity, 15u);
  EXPECT_EQ(op_amp.extended, 15 * 90'000);  // one line of 15 reaches the 10 break; three of 5 would not
  EXPECT_EQ(bom.lines[1].source.source_lines, std::vector<uint64_t>{3});
  // Rows not found stay apart when their part cells differ; a row's reading warnings lead its line's.
  EXPECT_EQ(bom.lines[2].status, LineStatus::not_found);
  EXPECT_EQ(bom.lines[3].status, LineStatus::not_found);
  EXPECT_EQ(bom.lines[3].warnings, (std::vector<std::string>{"quantity 1, references name 2", "not found at DigiKey"}));
  EXPECT_EQ(bom.totals.lines, 4u);
}

TEST(PriceBom, ARateLimitStopsFurtherLookUps) {
  std::vector<std::string> asked;
  auto lookup = [&](const std::string& part) {
    asked.push_back(part);
    if (part == "P1") return LineLookup{.error = RATE_LIMIT, .rate_limited = true};
    return in_stock(part);
  };
  const PricedBom bom = price_bom(sheet_of({"P0", "P1", "P2", "", "P4"}), {}, lookup, 1);
  EXPECT_EQ(asked, (std::vector<std::string>{"P0", "P1"}));
  // P1's own line carries the error; P2 and P4 are refused unasked; the empty part never reaches
  // the look-ups, so its status is unaffected.
  EXPECT_EQ(statuses(bom), (std::vector<std::string>{"priced", RATE_LIMIT, RATE_LIMIT, "no_part_number", RATE_LIMIT}));
  EXPECT_EQ(bom.lines[2].warnings, std::vector<std::string>{RATE_LIMIT});
  EXPECT_EQ(bom.totals.not_priced, 3u);

  // A failure that is no rate limit stops nothing.
  asked.clear();
  // No rate_limited flag, so nothing is stopped and all three rows are asked.
  auto failing = [&](const std::string& part) {
    asked.push_back(part);
    return LineLookup{.error = "DigiKey error 503"};
  };
  EXPECT_EQ(statuses(price_bom(sheet_of({"P0", "P1", "P2"}), {}, failing, 1)),
            (std::vector<std::string>{"DigiKey error 503", "DigiKey error 503", "DigiKey error 503"}));
  EXPECT_EQ(asked.size(), 3u);
}

TEST(PriceBom, CancellingLeavesTheRestNotPriced) {
  struct Case { size_t allowed; std::vector<std::string> statuses; size_t asked_cancelled; };
  // With allowed 2, cancelled is asked before P0 and P2 (false) and before P3 (true); once
  // stopped, it is not asked again, so P4 costs no call: 3. With allowed 0 the first call stops
  // everything: 1.
  const Case cases[] = {
      {2, {"priced", "no_part_number", "priced", "cancelled", "cancelled"}, 3},
      {0, {"cancelled", "no_part_number", "cancelled", "cancelled", "cancelled"}, 1},
      {9, {"priced", "no_part_number", "priced", "priced", "priced"}, 4},
  };
  for (const Case& c : cases) {
    size_t asked = 0, looked_up = 0;
    auto lookup = [&](const std::string& part) {
      ++looked_up;
      return in_stock(part);
    };
    auto cancelled = [&] {
      ++asked;
      return looked_up >= c.allowed;
    };
    const PricedBom bom = price_bom(sheet_of({"P0", "", "P2", "P3", "P4"}), {}, lookup, 1, {}, cancelled);
    EXPECT_EQ(statuses(bom), c.statuses) << c.allowed;
    EXPECT_EQ(looked_up, std::min<size_t>(c.allowed, 4)) << c.allowed;
    EXPECT_EQ(asked, c.asked_cancelled) << c.allowed;  // once a look-up would start, never for a line without one
  }
}

TEST(PriceBom, ALookUpThatThrowsIsAnInternalError) {
  auto lookup = [](const std::string& part) -> LineLookup {
    if (part == "BOOM") throw std::runtime_error("boom");
    // A non-standard exception too: any thrown type becomes "internal error" on its own line, the
    // others unaffected.
    if (part == "BANG") throw 42;
    return in_stock(part);
  };
  const PricedBom bom = price_bom(sheet_of({"P0", "BOOM", "P2", "BANG", "P4"}), {}, lookup, 3);
  EXPECT_EQ(statuses(bom), (std::vector<std::string>{"priced", "internal error", "priced", "internal error", "priced"}));
  EXPECT_EQ(bom.totals.priced, 3u);
}

TEST(PriceBom, AnOnLineThatThrowsReachesTheCallerOnceEveryLineIsLookedUp) {
  std::atomic<int> asked{0}, reported{0};
  auto lookup = [&](const std::string& part) {
    ++asked;
    return in_stock(part);
  };
  auto on_line = [&](const PricedLine&) {
    ++reported;
    throw std::runtime_error("closed");
  };
  // Lines are reported only after every look-up has settled, so all 6 are asked even though the
  // first on_line throws, which ends the reporting after one line.
  EXPECT_THROW(price_bom(sheet_of(numbered(6)), {}, lookup, 2, on_line), std::runtime_error);
  EXPECT_EQ(asked, 6);
  EXPECT_EQ(reported, 1);
}

TEST(PriceBom, AnEmptySheetAsksNothing) {
  bool asked = false;
  // No lines to ask means no workers are started and the calling thread's loop finds nothing, so
  // the look-up never runs.
  const PricedBom bom = price_bom(sheet_of({}), {.boards = 4}, [&](const std::string& part) {
    asked = true;
    return in_stock(part);
  }, 4);
  EXPECT_FALSE(asked);
  EXPECT_TRUE(bom.lines.empty());
  EXPECT_EQ(bom.skipped.size(), 1u);
  EXPECT_EQ(bom.totals, BomTotals{});
}

namespace {

LineLookup priced_in(const std::string& part, const std::string& currency) {
  LineLookup found = in_stock(part);
  // USD answers carry no locale, the case in which the pricing reads the currency as "USD".
  if (currency != "USD") found.offer.result.locale = DigikeyLocale{"DE", "de", currency};
  return found;
}

}  // namespace

TEST(PriceBom, TheBomIsInTheCurrencyDigikeyPricedItIn) {
  struct Case {
    const char* name;
    std::vector<std::string> currencies;  // of each line's answer; "" for a part not found
    std::string asked;
    std::string currency;
    std::vector<std::string> statuses;
  };
  const Case cases[] = {
      {"euros throughout", {"EUR", "EUR"}, "EUR", "EUR", {"priced", "priced"}},
      {"euros asked, dollars answered", {"USD", "USD"}, "EUR", "USD", {"priced", "priced"}},
      {"nothing found: the one asked", {"", ""}, "GBP", "GBP", {"not_found", "not_found"}},
      {"a part in another currency is never summed with the rest",
       {"", "EUR", "USD", "EUR"}, "EUR", "EUR",
       {"not_found", "priced", "DigiKey priced this part in USD, the BOM in EUR", "priced"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::map<std::string, std::string> currency_of;
    for (size_t i = 0; i < c.currencies.size(); ++i) currency_of["P" + std::to_string(i)] = c.currencies[i];
    auto lookup = [&](const std::string& part) {
      const std::string& currency = currency_of.at(part);
      return currency.empty() ? LineLookup{.kind = LineLookup::Kind::not_found} : priced_in(part, currency);
    };
    PricedBom bom = price_bom(sheet_of(numbered(c.currencies.size())), BomOrder{.currency = c.asked}, lookup, 1);
    EXPECT_EQ(bom.currency, c.currency);
    EXPECT_EQ(statuses(bom), c.statuses);
    for (const PricedLine& line : bom.lines) EXPECT_EQ(line.currency, c.currency);
    // Each priced line is one piece at 10'000, and a refused line adds nothing, so the total
    // follows the count priced.
    EXPECT_EQ(bom.totals.total, 10'000 * static_cast<Micros>(bom.totals.priced));
  }
}
