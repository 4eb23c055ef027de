/*
 * Drives alternates, suggestions, direct substitution and a person's choices end to end through
 * price_bom against a fake catalogue. Catalogue answers look-ups from a product map and
 * substitutes and keyword searches from canned answers. It logs every question in order under a
 * mutex, so tests check what was asked as well as what was priced. summary flattens a priced line
 * and its suggestions into one string to compare. Each line is one part on ten boards, so with the
 * default product the need is 10 and the extended price 10 × $0.1000 = $1.0000.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <mutex>

#include "base/money.h"
#include "bom/bom_choices.h"
#include "bom/price_bom.h"
#include "bom/resolve.h"

namespace {

// The error a rate-limited substitute answer carries; the tests expect it to reach a later line's
// note too.
const std::string RATE_LIMIT = "DigiKey rate limit reached; retry after 30 s";

// One product of the fake catalogue: stock, a single price break, lifecycle, seller.
struct Product {
  // The defaults make a plainly priced part for a need of 10: 1000 in stock, $0.1000 each in
  // micros, Active, not from a marketplace seller.
  uint64_t stock = 1000;
  Micros unit = 100'000;
  std::string lifecycle = "Active";
  bool marketplace = false;
};

// A catalogue by part number that counts every question asked of it.
struct Catalogue {
  std::map<std::string, Product> products;
  std::map<std::string, CandidateLookup> substitutes;   // by part asked
  std::map<std::string, CandidateLookup> keyword;       // by MPN asked
  std::mutex lock;
  std::vector<std::string> asked;  // "lookup X", "substitutes X", "keyword X", in order (one thread)

  LineLookup lookup(const std::string& part) {
    std::lock_guard guard(lock);
    asked.push_back("lookup " + part);
    // A product answers to its DigiKey number (its part number and "-ND") as to its own.
    const std::string name = part.ends_with("-ND") ? part.substr(0, part.size() - 3) : part;
    auto found = products.find(name);
    // An unknown part is a not_found look-up with no offer.
    if (found == products.end()) return {.kind = LineLookup::Kind::not_found};
    const Product& p = found->second;
    Component c{.digikey_pn = name + "-ND", .mpn = name, .manufacturer = "Maker", .lifecycle = p.lifecycle};
    // One component and one cut-tape packaging with minimum order 1 and a single price break at 1,
    // so every quantity pays `unit` each: D2 at 200'000 gives 10 × $0.2000 = $2.0000.
    return {.kind = LineLookup::Kind::found,
            .offer = {.result = {.components = {c}},
                      .packagings = {{.digikey_pn = name + "-ND", .package_type = "Cut Tape (CT)", .min_order = 1,
                                      .stock = p.stock, .breaks = {{1, p.unit}}, .marketplace = p.marketplace}}}};
  }

  CandidateLookup ask(std::map<std::string, CandidateLookup>& answers, const std::string& what, const std::string& part) {
    std::lock_guard guard(lock);
    asked.push_back(what + " " + part);
    auto found = answers.find(part);
    // A part with no canned answer gets an empty answer: no candidates and no error.
    return found == answers.end() ? CandidateLookup{} : found->second;
  }

  PricedBom price(const BomSheet& sheet, unsigned suggest, bool take_direct = false, uint64_t boards = 10) {
    Resolving resolving{
        .suggest = suggest,
        .take_direct = take_direct,
        .substitutes = [this](const std::string& part) { return ask(substitutes, "substitutes", part); },
        .close_matches = [this](const std::string& part) { return ask(keyword, "keyword", part); }};
    // Resolving runs inside price_bom, so the tests reach use_alternate and suggest only through
    // its Asker and totals.
    return price_bom(sheet, BomOrder{.boards = boards}, [this](const std::string& part) { return lookup(part); }, 1,
                     {}, {}, {}, resolving);
  }
};

Substitute candidate(const std::string& kind, const std::string& part, std::optional<uint64_t> stock = std::nullopt) {
  // Leaving `stock` unset means the candidate says nothing of stock, so the check made before
  // look-ups cannot skip it.
  return {.kind = kind, .digikey_pn = part + "-ND", .mpn = part, .manufacturer = "Maker", .stock = stock};
}

BomLine line_of(const std::string& mpn, std::vector<std::string> alternates = {}) {
  return {.line = 2, .quantity = 1, .mpn = mpn, .alternates = std::move(alternates), .source_lines = {2}};
}

// "A1-ND $1.0000 alt A1 (primary short of stock)", then one "  Direct S1-ND $0.8000 -$0.2000" per suggestion.
std::string summary(const PricedLine& line) {
  // An unpriced line shows its status name instead of part and price, so a not-found line reads
  // "not_found".
  std::string text = line.status == LineStatus::priced ? line.digikey_pn + " " + format_micros(line.extended)
                                                       : std::string(line_status_name(line.status));
  if (line.short_of_stock) text += " short";
  if (line.lifecycle_warning) text += " " + line.lifecycle;
  if (line.alternate_used) text += " alt " + line.alternate_used->part + " (" + line.alternate_used->reason + ")";
  if (line.substituted) text += " substituted for " + line.substituted->mpn;
  if (!line.suggestions_note.empty()) text += " [" + line.suggestions_note + "]";
  for (const Suggestion& s : line.suggestions.value_or(std::vector<Suggestion>{})) {
    text += "\n  " + s.kind + " " + s.digikey_pn + " " + format_micros(s.extended);
    // A negative difference prints as "-" and its magnitude, zero as "+$0.0000".
    if (s.difference) text += *s.difference < 0 ? " -" + format_micros(-*s.difference) : " +" + format_micros(*s.difference);
  }
  return text;
}

}  // namespace

TEST(ResolveLines, ApprovedAlternatesStandInForAPrimaryThatNeedsAttention) {
  struct Case {
    const char* name;
    std::map<std::string, Product> products;
    std::vector<std::string> alternates;
    std::string expected;
    std::vector<std::string> asked;
  };
  // In the marketplace case A1 prices but is sold only by a marketplace seller, so it is not taken
  // and the short primary stays. In the not-found case X1 is absent from the catalogue.
  for (const auto& [name, products, alternates, expected, asked] : std::vector<Case>{
           {"a plainly priced primary asks for no alternate", {{"X1", {}}, {"A1", {}}}, {"A1"}, "X1-ND $1.0000",
            {"lookup X1"}},
           {"an alternate in stock over a short primary", {{"X1", {.stock = 5}}, {"A1", {.unit = 200'000}}}, {"A1"},
            "A1-ND $2.0000 alt A1 (primary short of stock)", {"lookup X1", "lookup A1"}},
           {"an alternate short too is passed over", {{"X1", {.stock = 5}}, {"A1", {.stock = 5}}, {"A2", {}}},
            {"A1", "A2"}, "A2-ND $1.0000 alt A2 (primary short of stock)", {"lookup X1", "lookup A1", "lookup A2"}},
           {"the first good alternate ends the look-ups", {{"X1", {.lifecycle = "Obsolete"}}, {"A1", {}}, {"A2", {}}},
            {"A1", "A2"}, "A1-ND $1.0000 alt A1 (primary lifecycle: Obsolete)", {"lookup X1", "lookup A1"}},
           {"a primary not found", {{"A1", {}}}, {"A1"}, "A1-ND $1.0000 alt A1 (primary not found)",
            {"lookup X1", "lookup A1"}},
           {"a marketplace alternate is no better", {{"X1", {.stock = 5}}, {"A1", {.marketplace = true}}}, {"A1"},
            "X1-ND $1.0000 short", {"lookup X1", "lookup A1"}},
       }) {
    Catalogue catalogue;
    catalogue.products = products;
    // Suggestions are off, so each `asked` list holds only look-ups: the primary, then alternates
    // until one prices plainly.
    PricedBom bom = catalogue.price(BomSheet{.lines = {line_of("X1", alternates)}}, 0);
    ASSERT_EQ(bom.lines.size(), 1U) << name;
    EXPECT_EQ(summary(bom.lines[0]), expected) << name;
    EXPECT_EQ(catalogue.asked, asked) << name;
  }
}

TEST(ResolveLines, SuggestionsAreRankedByKindThenPriceAndOnlyActiveCoveredOnes) {
  Catalogue catalogue;
  catalogue.products = {{"X1", {.stock = 5}},
                        {"P1", {.unit = 50'000}},
                        {"D1", {.unit = 300'000}},
                        {"D2", {.unit = 200'000}},
                        {"OB", {.lifecycle = "Obsolete"}},
                        {"SH", {.stock = 2}},
                        {"MK", {.marketplace = true}}};
  // Ranked by kind, the Direct ones come first in DigiKey's order (OB, D1, LOW, D2, SH, MK), then
  // P1. Skipping LOW unasked leaves exactly six chosen for suggest 6. OB (Obsolete), SH (2 in
  // stock) and MK (marketplace) are looked up but fail to price plainly, so D2 and D1 are offered
  // cheapest first, then P1.
  catalogue.substitutes["X1-ND"] = {.candidates = {candidate("Parametric Equivalent", "P1"),
                                                   candidate("Direct", "OB"), candidate("Direct", "D1"),
                                                   candidate("Direct", "LOW", 3), candidate("Direct", "D2"),
                                                   candidate("Direct", "SH"), candidate("Direct", "MK")}};
  PricedBom bom = catalogue.price(BomSheet{.lines = {line_of("X1")}}, 6);
  // LOW says it has 3 in stock, below the need of 10: it costs no look-up.
  EXPECT_EQ(summary(bom.lines[0]),
            "X1-ND $1.0000 short\n  Direct D2-ND $2.0000 +$1.0000\n  Direct D1-ND $3.0000 +$2.0000\n"
            "  Parametric Equivalent P1-ND $0.5000 -$0.5000");
  // The candidates are looked up together, in any order.
  std::vector<std::string> asked = catalogue.asked;
  // The first two questions come in order on the calling thread; the candidate look-ups run in
  // parallel, so only their set is compared.
  std::sort(asked.begin() + 2, asked.end());
  EXPECT_EQ(asked, (std::vector<std::string>{"lookup X1", "substitutes X1-ND", "lookup D1-ND", "lookup D2-ND",
                                             "lookup MK-ND", "lookup OB-ND", "lookup P1-ND", "lookup SH-ND"}));
  EXPECT_EQ(bom.totals.lines_resolved, 1U);
  // Expected to equal D2-ND's $2.0000, the first suggestion.
  EXPECT_EQ(bom.totals.total_with_suggestions, 2'000'000);

  // At most `suggest` look-ups: the first candidates in rank order.
  catalogue.asked.clear();
  // With suggest 2 only OB and D1 are chosen. OB fails, so D1 alone is offered after four
  // questions: the primary, its substitutes and two look-ups.
  bom = catalogue.price(BomSheet{.lines = {line_of("X1")}}, 2);
  EXPECT_EQ(summary(bom.lines[0]), "X1-ND $1.0000 short\n  Direct D1-ND $3.0000 +$2.0000");
  EXPECT_EQ(catalogue.asked.size(), 4U);
}

TEST(ResolveLines, APartNotFoundGetsCloseMatchesByItsMpn) {
  Catalogue catalogue;
  catalogue.products = {{"LM358DR2G", {.unit = 40'000}}, {"LM358P", {.unit = 60'000}}, {"TL072", {}}};
  // Keyword results carry no kind. close_matches gives them one and drops TL072, whose stem does
  // not start with "lm358".
  catalogue.keyword["LM358"] = {.candidates = {candidate("", "LM358P"), candidate("", "TL072"),
                                               candidate("", "lm-358 dr2g")}};
  // Added under this spelling so that the look-up of "lm-358 dr2g-ND" finds it.
  catalogue.products["lm-358 dr2g"] = {.unit = 40'000};
  PricedBom bom = catalogue.price(BomSheet{.lines = {line_of("LM358")}}, 3);
  // The line was never priced, so the suggestions show no difference; by price, $0.4000 comes
  // before $0.6000.
  EXPECT_EQ(summary(bom.lines[0]),
            "not_found\n  close match lm-358 dr2g-ND $0.4000\n  close match LM358P-ND $0.6000");
  EXPECT_EQ(bom.totals.total_with_suggestions, 400'000);
  // The not-found line adds nothing to `total`, while its cheapest close match counts in
  // `total_with_suggestions`.
  EXPECT_EQ(bom.totals.total, 0);
}

TEST(ResolveLines, TakingDirectSubstitutesKeepsTheOriginalPart) {
  Catalogue catalogue;
  catalogue.products = {{"X1", {.lifecycle = "Obsolete"}}, {"D1", {.unit = 150'000}}, {"Y1", {.stock = 1}},
                        {"P1", {}}};
  // X1 is Obsolete and has a Direct substitute, so take_direct swaps D1 in. Y1 is short but
  // offered only a Parametric Equivalent, which stays a suggestion.
  catalogue.substitutes["X1-ND"] = {.candidates = {candidate("Direct", "D1")}};
  catalogue.substitutes["Y1-ND"] = {.candidates = {candidate("Parametric Equivalent", "P1")}};
  BomSheet sheet{.lines = {line_of("X1"), line_of("Y1")}};
  sheet.lines[1].line = 3;
  PricedBom bom = catalogue.price(sheet, 3, true);
  // The kept suggestion's +$0.5000 compares D1 with X1's $1.0000 from before the swap.
  EXPECT_EQ(summary(bom.lines[0]), "D1-ND $1.5000 substituted for X1\n  Direct D1-ND $1.5000 +$0.5000");
  EXPECT_EQ(bom.lines[0].substituted->part, "X1");
  EXPECT_EQ(bom.lines[0].warnings, std::vector<std::string>{"substituted: DigiKey's Direct substitute for X1"});
  // Only Direct substitutes are taken.
  EXPECT_EQ(summary(bom.lines[1]), "Y1-ND $1.0000 short\n  Parametric Equivalent P1-ND $1.0000 +$0.0000");
  // D1's $1.5000 plus Y1's $1.0000.
  EXPECT_EQ(bom.totals.total, 2'500'000);
  EXPECT_EQ(bom.totals.total_with_suggestions, 2'500'000);
  EXPECT_EQ(bom.totals.lines_resolved, 2U);
}

TEST(ResolveLines, ARateLimitLeavesSuggestionsNotLookedUpAndPricesTheBom) {
  Catalogue catalogue;
  catalogue.products = {{"X1", {.stock = 1}}, {"X2", {.stock = 1}}, {"S1", {}}};
  // X1's substitute answer is a rate limit, so asking is expected to stop: X2's substitutes go
  // unanswered, and its line carries the same note.
  catalogue.substitutes["X1-ND"] = {.error = RATE_LIMIT, .rate_limited = true};
  catalogue.substitutes["X2-ND"] = {.candidates = {candidate("Direct", "S1")}};
  BomSheet sheet{.lines = {line_of("X1"), line_of("X2")}};
  sheet.lines[1].line = 3;
  PricedBom bom = catalogue.price(sheet, 3);
  EXPECT_EQ(summary(bom.lines[0]), "X1-ND $1.0000 short [not looked up: " + RATE_LIMIT + "]");
  EXPECT_EQ(summary(bom.lines[1]), "X2-ND $1.0000 short [not looked up: " + RATE_LIMIT + "]");
  EXPECT_EQ(bom.totals.priced, 2U);
  // With no suggestions on any line, the total with suggestions equals the total.
  EXPECT_EQ(bom.totals.total_with_suggestions, bom.totals.total);
  // A failure that is not a rate limit stays with its line.
  catalogue.substitutes["X1-ND"] = {.error = "DigiKey API 500: oops"};
  bom = catalogue.price(sheet, 3);
  EXPECT_EQ(summary(bom.lines[0]), "X1-ND $1.0000 short [not looked up: DigiKey API 500: oops]");
  EXPECT_EQ(summary(bom.lines[1]), "X2-ND $1.0000 short\n  Direct S1-ND $1.0000 +$0.0000");
}

TEST(ResolveLines, NoSuggestionsAskedLeavesTheDocumentAsItWas) {
  Catalogue catalogue;
  catalogue.products = {{"X1", {.stock = 1}}};
  // suggest 0 returns before the suggestions list is created, so the line has none and no
  // substitutes are asked.
  PricedBom bom = catalogue.price(BomSheet{.lines = {line_of("X1")}}, 0);
  EXPECT_FALSE(bom.lines[0].suggestions);
  EXPECT_FALSE(bom.totals.total_with_suggestions);
  EXPECT_EQ(catalogue.asked, std::vector<std::string>{"lookup X1"});
}

TEST(ResolveLines, ChoicesAPersonMadeAreTakenAndTheTotalsCountedAgain) {
  Catalogue catalogue;
  catalogue.products = {{"X1", {.stock = 1}}, {"D1", {.unit = 150'000}}, {"P1", {.unit = 90'000}}};
  catalogue.substitutes["X1-ND"] = {.candidates = {candidate("Direct", "D1"), candidate("Parametric Equivalent", "P1")}};
  const PricedBom bom = catalogue.price(BomSheet{.lines = {line_of("X1")}}, 3);
  ASSERT_EQ(bom.totals.total, 1'000'000);

  // The choice names the line by its sheet number 2 and the suggestion by its DigiKey number; P1
  // at $0.9000 replaces X1.
  auto chosen = apply_choices(bom, {{.line = 2, .digikey_pn = "P1-ND"}});
  ASSERT_TRUE(chosen) << chosen.error();
  EXPECT_EQ(summary(chosen->lines[0]),
            "P1-ND $0.9000 substituted for X1\n  Direct D1-ND $1.5000 +$0.5000\n  Parametric Equivalent P1-ND $0.9000 -$0.1000");
  EXPECT_EQ(chosen->totals.total, 900'000);
  // Taking a suggestion clears the line's flags, so X1's shortage no longer counts.
  EXPECT_EQ(chosen->totals.short_of_stock, 0U);
  // No choices give back the BOM unchanged.
  EXPECT_EQ(apply_choices(bom, {}).value(), bom);

  struct Case {
    const char* name;
    nlohmann::json choices;
    std::string error;
  };
  for (const auto& [name, given, error] : std::vector<Case>{
           {"no such line", nlohmann::json::parse(R"([{"line": 9, "digikey_pn": "P1-ND"}])"), "no line 9"},
           {"no such suggestion", nlohmann::json::parse(R"([{"line": 2, "digikey_pn": "Z-ND"}])"),
            "line 2 has no suggestion Z-ND"},
           {"a line chosen twice",
            nlohmann::json::parse(R"([{"line": 2, "digikey_pn": "P1-ND"}, {"line": 2, "digikey_pn": "D1-ND"}])"),
            "line 2 is chosen twice"},
           {"not a list", nlohmann::json::parse(R"({"line": 2})"), "choices must be an array of {line, digikey_pn}"},
       }) {
    auto read = bom_choices_from_json(given);
    // A read error is carried into the same Result type, so read and apply failures are checked
    // alike.
    auto applied = read ? apply_choices(bom, *read) : Result<PricedBom>(std::unexpected(read.error()));
    ASSERT_FALSE(applied) << name;
    EXPECT_EQ(applied.error(), error) << name;
  }
}
