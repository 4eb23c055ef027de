/*
 * Exercises the pricing rule through its public calls. line_need is run over a table of
 * quantities, boards and spares; lookup_part over blank and padded part numbers; price_line over
 * hand-built look-ups whose packagings, stock and breaks each test one choice; and bom_totals over
 * lists of priced lines. The helpers at the top build each kind of packaging, and a found look-up
 * with one Active component, so a case states only what it varies. Every table runs under
 * SCOPED_TRACE or a streamed message, so a failure names its case.
 */
#include <gtest/gtest.h>

#include <limits>

#include "bom/pricing.h"
#include "bom/priced_bom.h"

namespace {

// Amounts are in millionths of a dollar. For example, 9 * CENT over 20 units is 1,800,000, the 180
// * CENT a case expects.
constexpr Micros CENT = 10'000;  // $0.01

// Its minimum order of 1 differs from its standard package of 5000, so offer_of uses a step of 1
// and any quantity from the smallest break can be ordered. The default number matches what
// bom_line looks up and what found's component carries.
Packaging cut_tape(std::vector<PriceBreak> breaks, std::optional<uint64_t> stock, std::string pn = "CT-ND") {
  return {.digikey_pn = std::move(pn), .package_type = "Cut Tape (CT)", .min_order = 1, .standard_package = 5000,
          .stock = stock, .breaks = std::move(breaks)};
}

// Minimum order and standard package are both `full`, so offer_of rounds every order up to whole
// multiples. A need of 6000 on a 5000 reel becomes 10000.
Packaging reel(uint64_t full, std::vector<PriceBreak> breaks, std::optional<uint64_t> stock) {
  return {.digikey_pn = "TR-ND", .package_type = "Tape & Reel (TR)", .min_order = full, .standard_package = full,
          .stock = stock, .breaks = std::move(breaks)};
}

// The fee is added once to the extended amount. Twenty units at 10 * CENT plus a 700 * CENT fee
// make 900 * CENT.
Packaging digi_reel(std::vector<PriceBreak> breaks, std::optional<uint64_t> stock, Micros fee) {
  return {.digikey_pn = "DKR-ND", .package_type = "Digi-Reel®", .min_order = 1, .standard_package = 5000,
          .stock = stock, .breaks = std::move(breaks), .reel_fee = fee};
}

// Marked as a marketplace seller, which price_line picks only when no DigiKey packaging covers the
// order. It has no standard package, so its step is 1.
Packaging marketplace(std::vector<PriceBreak> breaks, std::optional<uint64_t> stock) {
  return {.digikey_pn = "MP-ND", .package_type = "Bulk", .min_order = 1, .stock = stock, .breaks = std::move(breaks),
          .marketplace = true};
}

// The "Active" default keeps lifecycle_warning off. The "8 weeks" default is the text each
// short-of-stock warning ends with. The order of `packagings` gives each offer its index, which
// breaks the last tie.
LineLookup found(std::vector<Packaging> packagings, std::string lifecycle = "Active", std::string lead = "8 weeks") {
  Component c{.digikey_pn = "CT-ND", .mpn = "RC0603FR-0710KL", .manufacturer = "YAGEO", .lead_time = std::move(lead),
              .lifecycle = std::move(lifecycle)};
  return {.kind = LineLookup::Kind::found,
          .offer = {.result = {.components = {c}, .count = 1, .query = "CT-ND"}, .packagings = std::move(packagings)}};
}

// Only the quantity and the DigiKey number vary. A blank number makes lookup_part give an empty
// part, which price_line reports as no_part_number.
BomLine bom_line(uint64_t quantity, std::string part = "CT-ND") {
  return {.line = 12, .references = "R1, R2", .quantity = quantity, .digikey_pn = std::move(part), .value = "10k"};
}

}  // namespace

// Traced through line_need with 7 per board, 3 boards and 5% spares: 21 needed, 21 × 5 = 105, (105
// + 99) / 100 = 2 spares, so 23. One unit at 1% still gets one spare, because the spares round up.
TEST(LineNeed, QuantityTimesBoardsPlusSparesRoundedUp) {
  constexpr uint64_t MAX = std::numeric_limits<uint64_t>::max();
  struct Case { uint64_t quantity; BomOrder order; std::optional<uint64_t> need; };
  // The overflow rows: MAX/2 + 1 times 2 boards wraps the multiply. MAX plus any spare passes 64
  // bits. MAX/2 with 100% gives 2 × (2^63 − 1) = MAX − 1, which still fits. A spares_percent of
  // MAX is computed in 128 bits, so it is refused rather than wrapped.
  for (auto [quantity, order, need] : {Case{2, {}, 2}, {2, {.boards = 10}, 20}, {3, {.spares_percent = 10}, 4},
                                       {10, {.spares_percent = 10}, 11}, {7, {.boards = 3, .spares_percent = 5}, 23},
                                       {100, {.spares_percent = 100}, 200}, {1, {.spares_percent = 1}, 2},
                                       {MAX, {}, MAX}, {MAX / 2 + 1, {.boards = 2}, std::nullopt},
                                       {MAX, {.spares_percent = 1}, std::nullopt},
                                       {MAX / 2, {.spares_percent = 100}, MAX - 1},
                                       {MAX / 2, {.spares_percent = MAX}, std::nullopt}})
    EXPECT_EQ(line_need(quantity, order), need) << quantity << " × " << order.boards << " + " << order.spares_percent;
}

// The expected part is the DigiKey number when it is not blank, else the manufacturer's number.
// Surrounding white space, including a no-break space, is trimmed. Both blank gives an empty part.
TEST(LookupPart, DigikeyNumberFirstThenManufacturers) {
  struct Case { const char* digikey; const char* mpn; const char* part; };
  for (auto [digikey, mpn, part] : {Case{"311-10.0KHRCT-ND", "RC0603FR-0710KL", "311-10.0KHRCT-ND"},
                                    {"", "RC0603FR-0710KL", "RC0603FR-0710KL"},
                                    {" \t", " RC0603FR-0710KL\u00a0", "RC0603FR-0710KL"},
                                    {" 311-10.0KHRCT-ND ", "", "311-10.0KHRCT-ND"}, {"", " ", ""}})
    EXPECT_EQ(lookup_part(BomLine{.digikey_pn = digikey, .mpn = mpn}), part) << digikey << "|" << mpn;
}

TEST(PriceLine, ChoosesThePackagingAndTheQuantityToOrder) {
  struct Case {
    const char* name;
    uint64_t quantity;
    BomOrder order;
    std::vector<Packaging> packagings;
    std::string digikey_pn;
    uint64_t order_quantity;
    Micros unit, extended;
    std::vector<std::string> warnings;
    // Both flags default to false, so most rows leave them out.
    bool short_of_stock = false, marketplace = false;
  };
  // With these breaks, 1 to 9 units cost 10 cents each, 10 to 99 cost 9 cents, and 100 or more
  // cost 8 cents.
  const std::vector<PriceBreak> ct = {{1, 10 * CENT}, {10, 9 * CENT}, {100, 8 * CENT}};
  // Examples of how the expected values arise. For 90 units, 90 × 9 cents = $8.10 is beaten by 100
  // × 8 cents = $8.00, unless the stock is 95 and caps ordering up. On a 250 reel, 700 rounds to
  // 750 at 10 cents ($75), which 1000 at 5 cents ($50) beats. A Digi-Reel at 1000 × 5 cents + $7
  // ties cut tape at 1000 × $0.057, and the packaging without the fee wins. When both are short, A
  // orders up to $8 and B to 500 at 1 cent = $5, so B is chosen, short by 500 − 20 = 480.
  const Case cases[] = {
      {"boards multiply; the break below the order", 2, {.boards = 10}, {cut_tape(ct, 12345)},
       "CT-ND", 20, 9 * CENT, 180 * CENT, {}},
      {"spares rounded up", 3, {.spares_percent = 10}, {cut_tape(ct, 12345)}, "CT-ND", 4, 10 * CENT, 40 * CENT, {}},
      {"minimum order", 3, {}, {{.digikey_pn = "B-ND", .min_order = 50, .stock = 100, .breaks = ct}},
       "B-ND", 50, 9 * CENT, 450 * CENT, {}},
      {"no minimum order: the smallest break", 3, {}, {{.digikey_pn = "B-ND", .stock = 100, .breaks = {{25, CENT}}}},
       "B-ND", 25, CENT, 25 * CENT, {}},
      {"a minimum order below every break", 3, {},
       {{.digikey_pn = "B-ND", .min_order = 1, .stock = 100, .breaks = {{10, CENT}}}}, "B-ND", 10, CENT, 10 * CENT, {}},
      {"full reels only", 6000, {}, {reel(5000, {{5000, 2 * CENT}}, 50000)}, "TR-ND", 10000, 2 * CENT, 200'000'000, {}},
      {"a full reel beats cut tape", 6000, {},
       {cut_tape({{1, 5 * CENT}}, 50000), reel(5000, {{5000, 2 * CENT}}, 50000)}, "TR-ND", 10000, 2 * CENT,
       200'000'000, {}},
      {"a minimum order unlike the standard package is no reel", 30, {},
       {{.digikey_pn = "B-ND", .min_order = 20, .standard_package = 25, .stock = 100, .breaks = {{1, CENT}}}}, "B-ND",
       30, CENT, 30 * CENT, {}},
      {"ordering up to a cheaper break", 90, {}, {cut_tape(ct, 1000)}, "CT-ND", 100, 8 * CENT, 800 * CENT,
       {"ordering 100 instead of 90: lower total"}},
      {"no ordering up on an equal total", 80, {}, {cut_tape({{1, 10 * CENT}, {100, 8 * CENT}}, 1000)}, "CT-ND", 80,
       10 * CENT, 800 * CENT, {}},
      {"no ordering up past the stock", 90, {}, {cut_tape(ct, 95)}, "CT-ND", 90, 9 * CENT, 810 * CENT, {}},
      {"ordering up the cheapest way", 60, {}, {cut_tape({{1, 10 * CENT}, {70, 8 * CENT}, {1000, CENT / 2}}, 5000)},
       "CT-ND", 1000, CENT / 2, 500 * CENT, {"ordering 1000 instead of 60: lower total"}},
      {"ordering up keeps whole reels", 700, {}, {reel(250, {{250, 10 * CENT}, {900, 5 * CENT}}, 5000)}, "TR-ND",
       1000, 5 * CENT, 5000 * CENT, {"ordering 1000 instead of 750: lower total"}},
      {"a reel fee", 20, {}, {digi_reel({{1, 10 * CENT}}, 5000, 700 * CENT)}, "DKR-ND", 20, 10 * CENT, 900 * CENT, {}},
      {"a reel fee makes cut tape cheaper", 20, {},
       {digi_reel({{1, 10 * CENT}}, 5000, 700 * CENT), cut_tape({{1, 12 * CENT}}, 5000)}, "CT-ND", 20, 12 * CENT,
       240 * CENT, {}},
      {"a Digi-Reel beats cut tape despite its fee", 1000, {},
       {cut_tape({{1, 10 * CENT}}, 5000), digi_reel({{1, 5 * CENT}}, 5000, 700 * CENT)}, "DKR-ND", 1000, 5 * CENT,
       5700 * CENT, {}},
      {"the cheapest packaging that is in stock", 100, {},
       {cut_tape({{1, 5 * CENT}}, 60, "A-ND"), cut_tape({{1, 6 * CENT}}, 100, "B-ND")}, "B-ND", 100, 6 * CENT,
       600 * CENT, {}},
      {"short of stock everywhere: the cheapest", 100, {},
       {cut_tape({{1, 6 * CENT}}, 90, "A-ND"), cut_tape({{1, 5 * CENT}}, 60, "B-ND")}, "B-ND", 100, 5 * CENT,
       500 * CENT, {"short of stock: 40 more needed, lead time 8 weeks"}, true},
      {"unknown stock covers nothing", 100, {}, {cut_tape({{1, 5 * CENT}}, std::nullopt)}, "CT-ND", 100, 5 * CENT,
       500 * CENT, {"short of stock: 100 more needed, lead time 8 weeks"}, true},
      {"a marketplace seller when DigiKey has too few", 100, {},
       {cut_tape({{1, 5 * CENT}}, 0), marketplace({{1, 7 * CENT}}, 500)}, "MP-ND", 100, 7 * CENT, 700 * CENT,
       {"marketplace seller"}, false, true},
      {"DigiKey's own stock before a cheaper marketplace seller", 100, {},
       {marketplace({{1, 3 * CENT}}, 500), cut_tape({{1, 5 * CENT}}, 100)}, "CT-ND", 100, 5 * CENT, 500 * CENT, {}},
      {"nobody has enough: DigiKey's, short", 100, {},
       {marketplace({{1, 3 * CENT}}, 50), cut_tape({{1, 5 * CENT}}, 10)}, "CT-ND", 100, 5 * CENT, 500 * CENT,
       {"short of stock: 90 more needed, lead time 8 weeks"}, true},
      {"only a marketplace seller, short", 100, {}, {marketplace({{1, 3 * CENT}}, 50)}, "MP-ND", 100, 3 * CENT,
       300 * CENT, {"short of stock: 50 more needed, lead time 8 weeks", "marketplace seller"}, true, true},
      {"a packaging without breaks is no candidate", 10, {},
       {{.digikey_pn = "A-ND", .stock = 1000}, cut_tape({{1, 5 * CENT}}, 10)}, "CT-ND", 10, 5 * CENT, 50 * CENT, {}},
      {"ties go to DigiKey's first", 10, {}, {cut_tape({{1, CENT}}, 10, "A-ND"), cut_tape({{1, CENT}}, 10, "B-ND")},
       "A-ND", 10, CENT, 10 * CENT, {}},
      {"a tie goes to fewer units before DigiKey's order", 90, {},
       {{.digikey_pn = "B-ND", .min_order = 100, .stock = 1000, .breaks = {{100, 9 * CENT}}},
        cut_tape({{1, 10 * CENT}}, 1000)},
       "CT-ND", 90, 10 * CENT, 900 * CENT, {}},
      {"a tie with a reel fee goes to the packaging without one", 1000, {},
       {digi_reel({{1, 5 * CENT}}, 5000, 700 * CENT), cut_tape({{1, 57'000}}, 5000)}, "CT-ND", 1000, 57'000,
       5700 * CENT, {}},
      {"a $0 break is no price", 150, {}, {cut_tape({{1, 10 * CENT}, {100, 0}}, 1000)}, "CT-ND", 150, 10 * CENT,
       1500 * CENT, {}},
      {"a packaging with only $0 breaks is no candidate", 10, {},
       {cut_tape({{1, 0}}, 1000, "FREE-ND"), cut_tape({{1, 3 * CENT}}, 1000)}, "CT-ND", 10, 3 * CENT, 30 * CENT, {}},
      {"short at every packaging: ordering up past the stock", 90, {},
       {cut_tape({{1, 950'000}, {10, 858'700}, {100, 657'200}}, 50)}, "CT-ND", 100, 657'200, 65'720'000,
       {"ordering 100 instead of 90: lower total", "short of stock: 50 more needed, lead time 8 weeks"}, true},
      {"short at every packaging: each ordered up, then the cheapest", 90, {},
       {cut_tape({{1, 10 * CENT}, {100, 8 * CENT}}, 0, "A-ND"), cut_tape({{1, 10 * CENT}, {500, CENT}}, 20, "B-ND")},
       "B-ND", 500, CENT, 500 * CENT,
       {"ordering 500 instead of 90: lower total", "short of stock: 480 more needed, lead time 8 weeks"}, true},
      {"covered at one packaging: no other is ordered up past its stock", 90, {},
       {cut_tape({{1, 10 * CENT}, {100, CENT}}, 0, "A-ND"), cut_tape({{1, 9 * CENT}}, 90, "B-ND")}, "B-ND", 90,
       9 * CENT, 810 * CENT, {}},
      {"unknown stock: short, so ordered up", 90, {}, {cut_tape(ct, std::nullopt)}, "CT-ND", 100, 8 * CENT,
       800 * CENT, {"ordering 100 instead of 90: lower total", "short of stock: 100 more needed, lead time 8 weeks"},
       true},
      {"10,000 at $0.00645", 10000, {}, {cut_tape({{1, *micros_from_json(0.00645)}}, 20000)}, "CT-ND", 10000, 6450,
       64'500'000, {}},
      {"10,000 at $0.00512", 10000, {}, {cut_tape({{1, *micros_from_json(0.00512)}}, 20000)}, "CT-ND", 10000, 5120,
       51'200'000, {}},
  };
  // Every row here is expected to price; the ways a line fails to price are tested separately.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const PricedLine p = price_line(bom_line(c.quantity), c.order, found(c.packagings));
    EXPECT_EQ(p.status, LineStatus::priced);
    EXPECT_EQ(p.digikey_pn, c.digikey_pn);
    EXPECT_EQ(p.order_quantity, c.order_quantity);
    EXPECT_EQ(p.unit, c.unit);
    EXPECT_EQ(p.extended, c.extended);
    EXPECT_EQ(p.warnings, c.warnings);
    EXPECT_EQ(p.short_of_stock, c.short_of_stock);
    EXPECT_EQ(p.marketplace, c.marketplace);
  }
}

TEST(PriceLine, AUnitPriceIsWrittenAsDigikeyGivesItAndAnAmountToFourDecimals) {
  struct Case { double price; uint64_t quantity; const char* unit; const char* extended; };
  for (auto [price, quantity, unit, extended] : {Case{0.00512, 10000, "$0.00512", "$51.2000"},
                                                 {0.00645, 1, "$0.00645", "$0.0064"},
                                                 {0.00645, 3, "$0.00645", "$0.0194"},
                                                 {0.038, 7, "$0.0380", "$0.2660"},
                                                 {1.2, 2, "$1.2000", "$2.4000"},
                                                 {0.000125, 3, "$0.000125", "$0.0004"}}) {
    const PricedLine p = price_line(bom_line(quantity), {}, found({cut_tape({{1, *micros_from_json(price)}}, 20000)}));
    EXPECT_EQ(format_unit_micros(p.unit), unit) << price << " × " << quantity;
    EXPECT_EQ(format_micros(p.extended), extended) << price << " × " << quantity;
  }
}

// The need is 2 per board × 10 boards = 20. The BOM line gives a manufacturer but no manufacturer
// number, so the part number comes from DigiKey's component and the manufacturer stays the BOM's.
TEST(PriceLine, FillsTheLineFromTheChosenPackagingAndTheComponent) {
  BomLine line = bom_line(2);
  line.manufacturer = "Yageo Corp";
  const PricedLine p = price_line(line, {.boards = 10}, found({cut_tape({{1, 10 * CENT}}, 12345)}));
  EXPECT_EQ(p.source, line);
  EXPECT_EQ(p.part, "CT-ND");
  EXPECT_EQ(p.need, 20u);
  EXPECT_EQ(p.packaging, "Cut Tape (CT)");
  EXPECT_EQ(p.stock, 12345u);
  EXPECT_EQ(p.mpn, "RC0603FR-0710KL");    // DigiKey's: the BOM gave none
  EXPECT_EQ(p.manufacturer, "Yageo Corp");  // the BOM's own
  EXPECT_EQ(p.lifecycle, "Active");
  EXPECT_EQ(p.lead_time, "8 weeks");
  EXPECT_FALSE(p.lifecycle_warning);
  EXPECT_FALSE(p.stale);
  EXPECT_EQ(p.reason, "");
}

TEST(PriceLine, StatusesAndWarnings) {
  const std::vector<Packaging> in_stock = {cut_tape({{1, CENT}}, 1000)};
  // Turns the in-stock look-up into an expired answer of the given age. Its price still stands,
  // with a stale warning added.
  auto stale = [&](uint64_t age, std::string reason) {
    LineLookup l = found(in_stock);
    l.stale_age_s = age;
    l.stale_reason = std::move(reason);
    return l;
  };
  struct Case {
    const char* name;
    BomLine line;
    LineLookup lookup;
    std::string status, reason;  // the status by its name, as the JSON writes it
    std::vector<std::string> warnings;
  };
  // age_text picks the unit by size: 59 s stays in seconds; 720 s is under two hours, so it is 12
  // min; 10,805 s is under two days, so it is 3 h; 259,200 s is 3 days. The dear order needs 10^12
  // units at 10^9 each, or 10^21, which passes MAX_LINE_AMOUNT. Its breaks exist, so the reason
  // differs from "no price at DigiKey". A look-up left at its defaults counts as failed.
  const Case cases[] = {
      {"no part number", bom_line(2, " "), found(in_stock), "no_part_number", "", {"no part number"}},
      {"not found", bom_line(2), {.kind = LineLookup::Kind::not_found}, "not_found", "", {"not found at DigiKey"}},
      {"found without a component", bom_line(2), {.kind = LineLookup::Kind::found}, "not_found", "",
       {"not found at DigiKey"}},
      {"a failed look-up", bom_line(2), {.error = "DigiKey rate limit reached; retry after 30 s", .rate_limited = true},
       "not_priced", "DigiKey rate limit reached; retry after 30 s", {"DigiKey rate limit reached; retry after 30 s"}},
      {"a failed look-up without a text", bom_line(2), {}, "not_priced", "look-up failed", {"look-up failed"}},
      {"no packaging", bom_line(2), found({}), "not_priced", "no price at DigiKey", {"no price at DigiKey"}},
      {"no packaging with breaks", bom_line(2), found({{.digikey_pn = "A-ND", .stock = 5}}), "not_priced",
       "no price at DigiKey", {"no price at DigiKey"}},
      {"no price, and obsolete", bom_line(2), found({}, "Obsolete"), "not_priced", "no price at DigiKey",
       {"no price at DigiKey", "lifecycle: Obsolete"}},
      {"only $0 breaks", bom_line(2), found({cut_tape({{1, 0}, {10, 0}}, 1000)}), "not_priced", "no price at DigiKey",
       {"no price at DigiKey"}},
      {"an order dearer than a line may be", bom_line(1'000'000'000'000),
       found({cut_tape({{1, 1'000'000'000}}, std::nullopt)}), "not_priced", "order too large to price",
       {"order too large to price"}},
      {"obsolete", bom_line(2), found(in_stock, "Obsolete"), "priced", "", {"lifecycle: Obsolete"}},
      {"last time buy", bom_line(2), found(in_stock, "Last Time Buy"), "priced", "", {"lifecycle: Last Time Buy"}},
      {"an unknown lifecycle says nothing", bom_line(2), found(in_stock, ""), "priced", "", {}},
      {"stale for minutes", bom_line(2), stale(720, "DigiKey rate limit"), "priced", "",
       {"stale price, 12 min old: DigiKey rate limit"}},
      {"stale for seconds", bom_line(2), stale(59, "DigiKey timed out"), "priced", "",
       {"stale price, 59 s old: DigiKey timed out"}},
      {"stale for hours", bom_line(2), stale(3 * 3600 + 5, "DigiKey error 503"), "priced", "",
       {"stale price, 3 h old: DigiKey error 503"}},
      {"stale for days, no reason", bom_line(2), stale(3 * 86400, ""), "priced", "", {"stale price, 3 days old"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const PricedLine p = price_line(c.line, {}, c.lookup);
    EXPECT_EQ(line_status_name(p.status), c.status);
    EXPECT_EQ(p.reason, c.reason);
    EXPECT_EQ(p.warnings, c.warnings);
    // A line that is not priced must carry no amount or packaging, whatever led there.
    if (p.status != LineStatus::priced) {
      EXPECT_EQ(p.extended, 0);
      EXPECT_EQ(p.digikey_pn, "");
    }
  }
}

// Only a marketplace packaging exists, and its stock covers the order, so the second choice in
// price_line takes it. 90 units at 10 cents ($9) are ordered up to 100 at 8 cents ($8). The
// warnings must follow price_line's order: ordering up, shortage, marketplace, lifecycle, stale.
TEST(PriceLine, WarningsComeInOneOrder) {
  LineLookup l = found({marketplace({{1, 10 * CENT}, {100, 8 * CENT}}, 1000)}, "Not For New Designs", "12 weeks");
  l.stale_age_s = 720;
  l.stale_reason = "DigiKey rate limit";
  const PricedLine p = price_line(bom_line(90), {}, l);
  EXPECT_EQ(p.warnings, (std::vector<std::string>{"ordering 100 instead of 90: lower total", "marketplace seller",
                                                  "lifecycle: Not For New Designs",
                                                  "stale price, 12 min old: DigiKey rate limit"}));
  EXPECT_TRUE(p.marketplace && p.stale && p.lifecycle_warning);
  EXPECT_FALSE(p.short_of_stock);
}

// 2^63 per board × 2 boards wraps to 0 in 64 bits. The line is refused before any look-up result
// is read, and its need stays 0.
TEST(PriceLine, ANeedPast64BitsIsRefusedNotWrapped) {
  const uint64_t quantity = std::numeric_limits<uint64_t>::max() / 2 + 1;
  const PricedLine p = price_line(bom_line(quantity), {.boards = 2}, found({cut_tape({{1, CENT}}, 1000)}));
  EXPECT_EQ(p.status, LineStatus::not_priced);
  EXPECT_EQ(p.reason, "need too large: 9223372036854775808 per board × 2 boards");
  EXPECT_EQ(p.warnings, std::vector<std::string>{p.reason});
  EXPECT_EQ(p.need, 0u);
  EXPECT_EQ(p.extended, 0);
}

// Totals add lines as priced and do not merge rows of one part. Three rows of 5 at 10 cents give
// $1.50, while one row of 15 reaches the 9-cent break and gives $1.35.
TEST(BomTotals, OneLineOfFifteenReachesABreakThreeLinesOfFiveMiss) {
  const std::vector<PriceBreak> breaks = {{1, 10 * CENT}, {10, 9 * CENT}};
  struct Case { const char* name; std::vector<uint64_t> quantities; const char* total; };
  const Case cases[] = {{"three rows of one part × 5", {5, 5, 5}, "$1.5000"}, {"one line of 15", {15}, "$1.3500"}};
  for (const Case& c : cases) {
    std::vector<PricedLine> lines;
    for (uint64_t q : c.quantities) lines.push_back(price_line(bom_line(q), {}, found({cut_tape(breaks, 1000)})));
    EXPECT_EQ(format_micros(bom_totals(lines).total), c.total) << c.name;
  }
}

TEST(BomTotals, ATotalPastTheRangeRefusesTheLinesItCannotHold) {
  // 1,000,000 units at $1,000 each come to exactly MAX_LINE_AMOUNT. Its stock is unknown, so each
  // such line is short of stock.
  const PricedLine big = price_line(bom_line(1'000'000), {}, found({cut_tape({{1, 1'000'000'000}}, std::nullopt)}));
  ASSERT_EQ(big.extended, MAX_LINE_AMOUNT);
  const PricedLine small = price_line(bom_line(100), {}, found({cut_tape({{1, CENT}}, 1000)}, "Obsolete"));
  // 9,223 lines at the most a line may cost fit below 2^63 millionths; the 9,224th does not.
  struct Case {
    const char* name;
    size_t big_lines;
    bool small_last;
    uint64_t priced, not_priced;
    const char* total;
  };
  // In the last row, 9,223 big lines fit and the next 77 are refused. The $1 small line still fits
  // below the range, so it prices, giving 9,224 priced.
  const Case cases[] = {
      {"just fits", 9223, false, 9223, 0, "$9223000000000.0000"},
      {"one line past 2^63", 9224, false, 9223, 1, "$9223000000000.0000"},
      {"a smaller line after the refused one still fits", 9300, true, 9224, 77, "$9223000000001.0000"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<PricedLine> lines(c.big_lines, big);
    if (c.small_last) lines.push_back(small);
    const BomTotals t = bom_totals(lines);
    EXPECT_EQ(t.priced, c.priced);
    EXPECT_EQ(t.not_priced, c.not_priced);
    EXPECT_EQ(format_micros(t.total), c.total);
    // The total is summed again here, straight from the lines left priced, so a refused line that
    // kept its amount in the total would show.
    Micros sum = 0;
    for (const PricedLine& line : lines)
      if (line.status == LineStatus::priced) sum += line.extended;
    EXPECT_EQ(t.total, sum) << "the total is the sum of the lines priced";
  }
  // An obsolete big line placed 9,224th is refused. refuse_past_total must keep its source, need
  // and lifecycle, clear every chosen-packaging field, and list the refusal before the lifecycle
  // warning.
  std::vector<PricedLine> lines(9223, big);
  PricedLine obsolete = big;
  obsolete.lifecycle = "Obsolete";
  obsolete.lifecycle_warning = true;
  lines.push_back(obsolete);
  const BomTotals t = bom_totals(lines);
  const PricedLine& refused = lines.back();
  EXPECT_EQ(refused.status, LineStatus::not_priced);
  EXPECT_EQ(refused.reason, "total too large to price");
  EXPECT_EQ(refused.warnings, (std::vector<std::string>{"total too large to price", "lifecycle: Obsolete"}));
  EXPECT_EQ(refused.extended, 0);
  EXPECT_EQ(refused.unit, 0);
  EXPECT_EQ(refused.order_quantity, 0u);
  EXPECT_EQ(refused.digikey_pn, "");
  EXPECT_FALSE(refused.short_of_stock);
  EXPECT_EQ(refused.source, big.source);
  EXPECT_EQ(refused.need, big.need);
  // 9,223, not 9,224: the refused line drops short_of_stock along with its packaging. It keeps
  // lifecycle_warning, so it still counts in t.lifecycle.
  EXPECT_EQ(t.short_of_stock, 9223u);
  EXPECT_EQ(t.lifecycle, 1u);
}
