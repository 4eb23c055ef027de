/*
 * Tests the priced-BOM pipeline from end to end. price_line turns a BOM line and a DigiKey look-up
 * into a PricedLine, bom_totals sums the lines, and the JSON, CSV and terminal-table writers
 * render the result. The whole-document readers and the NDJSON stream reader must turn that output
 * back into an equal PricedBom. Most tests start from small_bom, a five-line BOM with every line
 * status, and compare exact text, so any change to rounding, column order, quoting or key names
 * fails here. Amounts are Micros, millionths of a currency unit; written amounts have four
 * decimals, except unit prices, which keep the extra digits they need.
 */
#include <gtest/gtest.h>

#include <limits>

#include "bom/priced_bom_json.h"
#include "bom/priced_bom_text.h"
#include "bom/pricing.h"
#include "bom/priced_bom.h"
#include "bom/priced_bom_stream.h"

using json = nlohmann::json;

namespace {

// One cent in Micros, since an amount is counted in millionths: 10 * CENT is written $0.1000, and
// 512 is written $0.000512.
constexpr Micros CENT = 10'000;

// Builds a bare priced line holding only an extended amount and a lead time, so bom_totals can be
// fed directly without a look-up.
PricedLine priced_at(Micros extended, std::string lead_time = "") {
  return {.status = LineStatus::priced, .extended = extended, .lead_time = std::move(lead_time)};
}

// Builds a successful look-up with one component and the given packagings. The lifecycle and
// lead-time arguments decide whether price_line raises a lifecycle warning and which lead time the
// line reports, as the "Obsolete" line of small_bom shows.
LineLookup found(std::vector<Packaging> packagings, std::string lifecycle = "Active", std::string lead = "8 weeks") {
  Component c{.mpn = "RC0603FR-0710KL", .manufacturer = "YAGEO", .lead_time = std::move(lead),
              .lifecycle = std::move(lifecycle)};
  return {.kind = LineLookup::Kind::found, .offer = {.result = {.components = {c}}, .packagings = std::move(packagings)}};
}

// One cut-tape packaging with a single price break from quantity 1, so the unit price is the same
// whatever is ordered. A nullopt stock leaves the stock unknown.
Packaging cut_tape(Micros unit, std::optional<uint64_t> stock) {
  return {.digikey_pn = "311-10.0KHRCT-ND", .package_type = "Cut Tape (CT)", .min_order = 1, .stock = stock,
          .breaks = {{1, unit}}};
}

// A small BOM priced the way the driver prices one: a priced line, a line not found, one whose
// look-up failed, one without part number, one short of stock from an obsolete part.
PricedBom small_bom(BomOrder order = {.boards = 10}) {
  std::vector<PricedLine> lines = {
      price_line({.line = 12, .references = "R1, R2", .quantity = 2, .digikey_pn = "311-10.0KHRCT-ND", .value = "10k"},
                 order, found({cut_tape(10 * CENT, 12345)})),
      price_line({.line = 14, .references = "C3", .quantity = 1, .mpn = "NOPE-1", .value = "1u"}, order,
                 {.kind = LineLookup::Kind::not_found}),
      price_line({.line = 15, .references = "U1", .quantity = 1, .mpn = "STM32F103C8T6"}, order,
                 {.error = "DigiKey rate limit reached; retry after 30 s", .rate_limited = true}),
      price_line({.line = 16, .references = "J1", .quantity = 1, .footprint = "Conn_01x02", .description = "header"},
                 order, {}),
      price_line({.line = 17, .references = "D1", .quantity = 3, .mpn = "1N4148"}, order,
                 found({cut_tape(512, 20)}, "Obsolete", "12 weeks")),
  };
  // The skipped entry is a source row left out of pricing. It shows up in the summary as "1 row
  // skipped" but never becomes a line.
  PricedBom bom{.order = order, .lines = lines, .skipped = {{3, "do not populate"}}};
  // Sums 2,000,000 + 15,360 = 2,015,360 micros, written $2.0154, which is $0.2015 per board over
  // 10 boards.
  bom.totals = bom_totals(bom.lines, order.boards);
  return bom;
}

}  // namespace

// Counts run over all seven lines, but the money and the lead time come only from priced lines.
TEST(BomTotals, CountsSumsAndTheLongestLeadTime) {
  std::vector<PricedLine> lines = {priced_at(150 * CENT, "9 weeks"), priced_at(2 * CENT, "12 weeks"),
                                   priced_at(7, "10 weeks"), priced_at(CENT, ""),
                                   {.status = LineStatus::not_found}, {.status = LineStatus::no_part_number},
                                   {.status = LineStatus::not_priced, .lead_time = "40 weeks", .lifecycle_warning = true}};
  // The chained assignment sets both flags on one line, so that single line adds one to two
  // separate counts.
  lines[1].short_of_stock = lines[1].marketplace = true;
  lines[2].stale = lines[2].lifecycle_warning = true;
  // With 2 boards, the total is 1,500,000 + 20,000 + 7 + 10,000 = 1,530,007 micros. The lead times
  // compared are 9, 12, 10 weeks and an empty one.
  const BomTotals t = bom_totals(lines, 2);
  EXPECT_EQ(t.lines, 7u);
  EXPECT_EQ(t.priced, 4u);
  EXPECT_EQ(t.not_found, 1u);
  EXPECT_EQ(t.no_part_number, 1u);
  EXPECT_EQ(t.not_priced, 1u);
  EXPECT_EQ(t.short_of_stock, 1u);
  EXPECT_EQ(t.marketplace, 1u);
  EXPECT_EQ(t.stale, 1u);
  // The two lifecycle warnings are the stale priced line and the not-priced line. Unlike the lead
  // time, this count includes lines that are not priced.
  EXPECT_EQ(t.lifecycle, 2u);
  EXPECT_EQ(t.total, 1'530'007);  // exact, though no line's amount has four decimals
  EXPECT_EQ(t.per_board, 765'000);  // 765,003.5 millionths: to four decimals
  EXPECT_EQ(t.longest_lead_time, "12 weeks");  // by weeks, not by text; never a line not priced
}

// The per-board amount is total / boards, rounded to a multiple of 100 micros (four decimals),
// with exact ties going to the even digit.
TEST(BomTotals, PerBoardRoundsHalfToEvenToFourDecimals) {
  struct Case { Micros total; uint64_t boards; const char* per_board; };
  // Traces: 450 / 3 = 150 micros lies exactly halfway between $0.0001 and $0.0002 and goes to the
  // even $0.0002. 250 also ends at $0.0002 rather than $0.0003, and 350 goes to $0.0004.
  // MAX_LINE_AMOUNT over one board prints $1000000000.0000, and over the largest uint64 board
  // count it rounds to zero.
  for (auto [total, boards, per_board] :
       {Case{123'450'000, 10, "$12.3450"}, {450, 3, "$0.0002"}, {250, 1, "$0.0002"}, {350, 1, "$0.0004"},
        {1'000'000, 3, "$0.3333"}, {2'000'000, 3, "$0.6667"}, {51'200'000, 1, "$51.2000"}, {0, 5, "$0.0000"},
        {MAX_LINE_AMOUNT, std::numeric_limits<uint64_t>::max(), "$0.0000"}, {MAX_LINE_AMOUNT, 1, "$1000000000.0000"}}) {
    std::vector<PricedLine> lines = {priced_at(total)};
    EXPECT_EQ(format_micros(bom_totals(lines, boards).per_board), per_board) << total << " / " << boards;
  }
}

// Compares the whole document as one dumped string. nlohmann::json keeps object keys in a sorted
// map, so keys come out in alphabetical order. Absent values are written as null rather than left
// out, and a line that is not priced repeats its reason in "warnings".
TEST(PricedBomJson, TheDocument) {
  const PricedBom bom = small_bom();
  EXPECT_EQ(
      priced_bom_json(bom).dump(),
      R"~({"boards":10,"currency":"USD","lines":[)~"
      R"~({"description":"","digikey_pn":"311-10.0KHRCT-ND","extended_price":"$2.0000","footprint":"","lead_time":"8 weeks",)~"
      R"~("lifecycle":"Active","lifecycle_warning":false,"line":12,"manufacturer":"YAGEO","marketplace":false,)~"
      R"~("mpn":"RC0603FR-0710KL","need":20,"order_quantity":20,"packaging":"Cut Tape (CT)","part":"311-10.0KHRCT-ND",)~"
      R"~("quantity":2,"references":"R1, R2","short_of_stock":false,"source_lines":[12],"stale":false,"status":"priced","stock":12345,)~"
      R"~("unit_price":"$0.1000","value":"10k","warnings":[]},)~"
      R"~({"description":"","digikey_pn":null,"extended_price":null,"footprint":"","lead_time":"","lifecycle":"",)~"
      R"~("lifecycle_warning":false,"line":14,"manufacturer":"","marketplace":false,"mpn":"NOPE-1","need":10,)~"
      R"~("order_quantity":null,"packaging":null,"part":"NOPE-1","quantity":1,"references":"C3","short_of_stock":false,)~"
      R"~("source_lines":[14],"stale":false,"status":"not_found","stock":null,"unit_price":null,"value":"1u",)~"
      R"~("warnings":["not found at DigiKey"]},)~"
      R"~({"description":"","digikey_pn":null,"extended_price":null,"footprint":"","lead_time":"","lifecycle":"",)~"
      R"~("lifecycle_warning":false,"line":15,"manufacturer":"","marketplace":false,"mpn":"STM32F103C8T6","need":10,)~"
      R"~("order_quantity":null,"packaging":null,"part":"STM32F103C8T6","quantity":1,)~"
      R"~("reason":"DigiKey rate limit reached; retry after 30 s","references":"U1","short_of_stock":false,)~"
      R"~("source_lines":[15],"stale":false,"status":"not_priced","stock":null,"unit_price":null,"value":"",)~"
      R"~("warnings":["DigiKey rate limit reached; retry after 30 s"]},)~"
      R"~({"description":"header","digikey_pn":null,"extended_price":null,"footprint":"Conn_01x02","lead_time":"",)~"
      R"~("lifecycle":"","lifecycle_warning":false,"line":16,"manufacturer":"","marketplace":false,"mpn":"","need":10,)~"
      R"~("order_quantity":null,"packaging":null,"part":"","quantity":1,"references":"J1","short_of_stock":false,)~"
      R"~("source_lines":[16],"stale":false,"status":"no_part_number","stock":null,"unit_price":null,"value":"",)~"
      R"~("warnings":["no part number"]},)~"
      R"~({"description":"","digikey_pn":"311-10.0KHRCT-ND","extended_price":"$0.0154","footprint":"",)~"
      R"~("lead_time":"12 weeks","lifecycle":"Obsolete","lifecycle_warning":true,"line":17,"manufacturer":"YAGEO",)~"
      R"~("marketplace":false,"mpn":"1N4148","need":30,"order_quantity":30,"packaging":"Cut Tape (CT)",)~"
      R"~("part":"1N4148","quantity":3,"references":"D1","short_of_stock":true,"source_lines":[17],"stale":false,"status":"priced",)~"
      R"~("stock":20,"unit_price":"$0.000512","value":"",)~"
      R"~("warnings":["short of stock: 10 more needed, lead time 12 weeks","lifecycle: Obsolete"]}],)~"
      R"~("notes":[],"skipped":[{"line":3,"reason":"do not populate","unreadable":false}],"spares_percent":0,)~"
      R"~("totals":{"lifecycle":1,"lines":5,"longest_lead_time":"12 weeks","marketplace":0,"no_part_number":1,)~"
      R"~("not_found":1,"not_priced":1,"per_board":"$0.2015","priced":2,"short":1,"stale":0,"total":"$2.0154"}})~");
  // The tail is the whole document minus its "lines" member: the last record of a stream carries
  // boards, currency, notes, skipped rows and totals.
  json tail = priced_bom_json(bom);
  tail.erase("lines");
  EXPECT_EQ(priced_bom_tail_json(bom), tail);
}

TEST(PricedBomJson, ReadBackWritesTheSameJsonAndCsv) {
  // Amounts below a hundredth of a cent, three boards: what is written is rounded, and reading must
  // keep the written amounts, not work them out again from rounded ones.
  for (const BomOrder& order : {BomOrder{.boards = 10}, BomOrder{.boards = 3, .spares_percent = 7}}) {
    const PricedBom bom = small_bom(order);
    const std::string text = priced_bom_json(bom).dump();
    auto read = priced_bom_from_json(json::parse(text));
    ASSERT_TRUE(read) << read.error();
    // Reading and then writing must reproduce the text byte for byte. The CSV and table of the
    // read BOM must also equal those of the original, so rounded amounts are kept as read, not
    // recomputed.
    EXPECT_EQ(priced_bom_json(*read).dump(), text);
    EXPECT_EQ(priced_bom_csv(*read), priced_bom_csv(bom));
    EXPECT_EQ(priced_bom_table(*read), priced_bom_table(bom));

    // The streamed form: each line, then the tail.
    auto tail = priced_bom_tail_from_json(json::parse(priced_bom_tail_json(bom).dump()));
    ASSERT_TRUE(tail) << tail.error();
    for (const PricedLine& line : bom.lines) {
      auto streamed = priced_line_from_json(json::parse(priced_line_json(line).dump()));
      ASSERT_TRUE(streamed) << streamed.error();
      tail->lines.push_back(*streamed);
    }
    // A BOM rebuilt from the tail plus each line read on its own must equal the one read from the
    // whole document.
    EXPECT_EQ(*tail, *read);
  }
}

// Strings read back lose their terminal control sequences. Each escape sequence, from its ESC
// character to its end, becomes a single U+FFFD, which is the bytes EF BF BD in UTF-8.
TEST(PricedBomJson, TextsReadBackCannotDriveATerminal) {
  json line = priced_line_json(small_bom().lines.front());
  // The payload inside this sequence does not matter to the test; only that it starts with ESC and
  // ends with BEL.
  line["part"] = "R1\x1b]52;c;ZXZpbA==\x07";
  line["warnings"] = json::array({"short\x1b[2J"});
  auto read = priced_line_from_json(line);
  ASSERT_TRUE(read) << read.error();
  EXPECT_EQ(read->part, "R1\xEF\xBF\xBD");
  EXPECT_EQ(read->warnings, std::vector<std::string>{"short\xEF\xBF\xBD"});
  // The CSV of the read line must hold no ESC byte anywhere.
  EXPECT_EQ(priced_bom_csv(PricedBom{.lines = {*read}}).find('\x1b'), std::string::npos);
}

// Each case changes one member of a good document and expects reading to fail with exactly this
// message. Line errors are prefixed with their index, as "lines[0]:", and totals errors with
// "totals:".
TEST(PricedBomJson, ReadingRefusesWhatTheWriterNeverWrites) {
  const json good = priced_bom_json(small_bom());
  // with replaces the value at a JSON pointer. without erases a member from the object at a
  // pointer, where "" means the root.
  auto with = [&good](const std::string& pointer, json value) {
    json doc = good;
    doc[json::json_pointer(pointer)] = std::move(value);
    return doc;
  };
  auto without = [&good](const std::string& parent, const std::string& member) {
    json doc = good;
    doc[json::json_pointer(parent)].erase(member);
    return doc;
  };
  struct Case { json doc; std::string error; };
  // Amounts are accepted only in the writer's form: "$", no sign, no leading zero in the whole
  // part, and at least four decimals. A unit price may have up to six decimals and no trailing
  // zero after the fourth, while extended amounts have exactly four. "$99999999999999.0000" is
  // refused as out of range. A not-found line may not carry a unit price, and a not-priced line
  // must carry a reason.
  const Case cases[] = {
      {json::array(), "the priced BOM is not an object"},
      {without("", "boards"), R"~("boards" is missing or not a whole number)~"},
      {with("/spares_percent", -1), R"~("spares_percent" is missing or not a whole number)~"},
      {without("", "lines"), R"~("lines" is missing or not an array)~"},
      {with("/lines/0", "line"), "lines[0]: a priced line is not an object"},
      {without("/lines/1", "need"), R"~(lines[1]: "need" is missing or not a whole number)~"},
      {with("/lines/0/need", 2.5), R"~(lines[0]: "need" is missing or not a whole number)~"},
      {with("/lines/0/references", 7), R"~(lines[0]: "references" is missing or not a string)~"},
      {with("/lines/0/status", "cheap"),
       R"~(lines[0]: "status" is not one of priced, not_found, no_part_number, not_priced)~"},
      {with("/lines/0/unit_price", nullptr), R"~(lines[0]: "unit_price" is missing or not an amount such as "$1.2345")~"},
      {with("/lines/0/unit_price", "0.1000"), R"~(lines[0]: "unit_price" is missing or not an amount such as "$1.2345")~"},
      {with("/lines/0/unit_price", "$0.10"), R"~(lines[0]: "unit_price" is missing or not an amount such as "$1.2345")~"},
      {with("/lines/0/unit_price", "$00.1000"),
       R"~(lines[0]: "unit_price" is missing or not an amount such as "$1.2345")~"},
      {with("/lines/0/unit_price", "-$0.1000"),
       R"~(lines[0]: "unit_price" is missing or not an amount such as "$1.2345")~"},
      {with("/lines/0/unit_price", "$+1.1000"),
       R"~(lines[0]: "unit_price" is missing or not an amount such as "$1.2345")~"},
      {with("/lines/0/unit_price", "$0.10000"),
       R"~(lines[0]: "unit_price" is missing or not an amount such as "$1.2345")~"},
      {with("/lines/0/unit_price", "$0.1000001"),
       R"~(lines[0]: "unit_price" is missing or not an amount such as "$1.2345")~"},
      {with("/lines/0/extended_price", "$2.00001"),
       R"~(lines[0]: "extended_price" is missing or not an amount such as "$1.2345")~"},
      {with("/lines/0/extended_price", "$99999999999999.0000"),
       R"~(lines[0]: "extended_price" is missing or not an amount such as "$1.2345")~"},
      {with("/lines/0/stock", "many"), R"~(lines[0]: "stock" is not a whole number)~"},
      {with("/lines/0/stale", "no"), R"~(lines[0]: "stale" is not true or false)~"},
      {with("/lines/0/warnings", "none"), R"~(lines[0]: "warnings" is missing or not an array)~"},
      {with("/lines/0/warnings/0", 1), R"~(lines[0]: "warnings" holds an element that is not a string)~"},
      {with("/lines/1/unit_price", "$0.1000"), R"~(lines[1]: "unit_price" is given for a line that is not priced)~"},
      {without("/lines/2", "reason"), R"~(lines[2]: "reason" is missing or not a string)~"},
      {with("/skipped/0", 3), "skipped[0]: not an object"},
      {without("/skipped/0", "reason"), R"~(skipped[0]: "reason" is missing or not a string)~"},
      {with("/skipped", json::object()), R"~("skipped" is missing or not an array)~"},
      {without("", "totals"), R"~("totals" is missing or not an object)~"},
      {without("/totals", "short"), R"~(totals: "short" is missing or not a whole number)~"},
      {with("/totals/per_board", 0.2154), R"~(totals: "per_board" is missing or not an amount such as "$1.2345")~"},
  };
  for (const Case& c : cases) {
    auto read = priced_bom_from_json(c.doc);
    ASSERT_FALSE(read) << c.doc.dump();
    EXPECT_EQ(read.error(), c.error);
  }
  // What the writer leaves out or writes as null reads the same either way.
  auto read = priced_bom_from_json(without("/lines/1", "unit_price"));
  // A unit_price left out of a not-found line reads the same as null. Writing the result back
  // gives the original document.
  ASSERT_TRUE(read) << read.error();
  EXPECT_EQ(priced_bom_json(*read), good);
  read = priced_bom_from_json(without("/lines/0", "stock"));
  ASSERT_TRUE(read) << read.error();
  // A stock left out reads as unknown rather than as zero.
  EXPECT_EQ(read->lines[0].stock, std::nullopt);
}

// Malformed input must produce an error result, never an exception. This includes arrays nested
// 101 levels deep and wrong types in "boards" and inside "lines".
TEST(PricedBomJson, ReadingOddValuesNeverThrows) {
  json deep = json::array();
  for (int i = 0; i < 100; ++i) deep = json::array({deep});
  const json odd[] = {nullptr, 1, -1, 1.5, "x", true, json::object(), json::array(), deep,
                      json{{"boards", deep}, {"lines", deep}}, json{{"lines", {nullptr, 1, "x", deep}}}};
  for (const json& value : odd) {
    EXPECT_NO_THROW({
      EXPECT_FALSE(priced_bom_from_json(value));
      EXPECT_FALSE(priced_bom_tail_from_json(value));
      EXPECT_FALSE(priced_line_from_json(value));
    }) << value.dump().substr(0, 80);
  }
}

// nlohmann::json's dump throws on invalid UTF-8 by default. So the writer must replace the 0xFF
// byte with U+FFFD before the text goes into the document.
TEST(PricedBomJson, TextsThatAreNotUtf8AreReplacedNotThrownOver) {
  // The default order and the empty look-up make this a line with no price.
  PricedLine line = price_line({.line = 1, .references = "R\xff", .quantity = 1}, {}, {});
  EXPECT_EQ(priced_line_json(line)["references"], "R\uFFFD");
  EXPECT_NO_THROW(priced_line_json(line).dump());
}

// The CSV has a header, one row per line in BOM order, then a "total" row. That row puts the total
// under extended_price, the longest lead time under lead_time and the summary sentence under
// warnings. "part" shows the DigiKey number when there is one, otherwise the MPN, and several
// warnings are joined with "; ".
TEST(PricedBomCsv, RowsThenTotals) {
  // Zero counts, here marketplace and stale, are left out of the summary sentence.
  EXPECT_EQ(priced_bom_csv(small_bom()),
            "line,references,quantity,need,part,mpn,manufacturer,value,status,digikey_pn,packaging,order_quantity,"
            "unit_price,extended_price,stock,lifecycle,lead_time,warnings\n"
            "12,\"R1, R2\",2,20,311-10.0KHRCT-ND,RC0603FR-0710KL,YAGEO,10k,priced,311-10.0KHRCT-ND,Cut Tape (CT),20,"
            "$0.1000,$2.0000,12345,Active,8 weeks,\n"
            "14,C3,1,10,NOPE-1,NOPE-1,,1u,not_found,,,,,,,,,not found at DigiKey\n"
            "15,U1,1,10,STM32F103C8T6,STM32F103C8T6,,,not_priced,,,,,,,,,"
            "DigiKey rate limit reached; retry after 30 s\n"
            "16,J1,1,10,,,,,no_part_number,,,,,,,,,no part number\n"
            "17,D1,3,30,1N4148,1N4148,YAGEO,,priced,311-10.0KHRCT-ND,Cut Tape (CT),30,$0.000512,$0.0154,20,Obsolete,"
            "12 weeks,\"short of stock: 10 more needed, lead time 12 weeks; lifecycle: Obsolete\"\n"
            "total,,,,,,,,,,,,,$2.0154,,,12 weeks,Total $2.0154 for 10 boards ($0.2015 per board); 2 of 5 lines "
            "priced; 1 not found; 1 without part number; 1 not priced; 1 short of stock; 1 lifecycle warning; "
            "longest lead time 12 weeks; 1 row skipped\n");
}

// A cell is quoted when it holds a comma, a quote, CR or LF, and quotes inside it are doubled. A
// cell starting with =, +, -, @ or a tab gets a leading apostrophe so a spreadsheet keeps it as
// text. "a=b" is unchanged because its '=' is not the first character.
TEST(PricedBomCsv, QuotesAndDisarmsFormulas) {
  struct Case { std::string text; std::string cell; };
  const Case cases[] = {
      {"R1, R2", R"~("R1, R2")~"},
      {R"(2" tall)", R"("2"" tall")"},
      {"two\nlines", "\"two\nlines\""},
      {"cr\rhere", "\"cr\rhere\""},
      {"=HYPERLINK(\"http://x\",\"y\")", R"~("'=HYPERLINK(""http://x"",""y"")")~"},
      {"+1", "'+1"},
      {"-5V", "'-5V"},
      {"@SUM(A1)", "'@SUM(A1)"},
      {"\t=1", "'\t=1"},
      {"10k", "10k"},
      {"a=b", "a=b"},
      {"", ""},
  };
  for (const Case& c : cases) {
    PricedBom bom;
    bom.lines.push_back(
        price_line({.line = 1, .references = "R9", .quantity = 1, .mpn = "PN", .value = c.text}, {}, {}));
    const std::string csv = priced_bom_csv(bom);
    // Taking the text from just after the header's newline up to "\ntotal," leaves exactly the one
    // data row.
    const size_t row = csv.find('\n') + 1;
    // With an MPN but an empty look-up, the line is not_priced with "look-up failed". The default
    // order makes need equal quantity, here 1.
    EXPECT_EQ(csv.substr(row, csv.find("\ntotal,") - row),
              "1,R9,1,1,PN,PN,," + c.cell + ",not_priced,,,,,,,,,look-up failed")
        << c.text;
  }
  // Amounts are written here, never disarmed: a spreadsheet must read them as numbers.
  PricedBom bom{.lines = {price_line({.line = 1, .quantity = 1, .mpn = "-PN"}, {},
                                     found({cut_tape(CENT, 5)}, "-Active", "-1 weeks"))}};
  bom.totals = bom_totals(bom.lines);
  // The part and MPN "-PN" both get the apostrophe.
  EXPECT_NE(priced_bom_csv(bom).find(",'-PN,'-PN,"), std::string::npos);
  // The lifecycle "-Active" is not "Active", so it raises a lifecycle warning. That warning cell
  // starts with "l" and is left as it is.
  EXPECT_NE(priced_bom_csv(bom).find(",1,$0.0100,$0.0100,5,'-Active,'-1 weeks,lifecycle: -Active\n"),
            std::string::npos);
}

// Columns have fixed widths. A reference list longer than its 24-character column is cut to 23
// characters plus "…". Width is counted in characters, so the two-byte "µ" takes one column.
// Unpriced lines show their status where the amounts would go, and the summary sentence follows
// the rows.
TEST(PricedBomTable, AlignedColumnsCutTextsAndATotalsLine) {
  PricedBom bom = small_bom();
  bom.lines[0].source.references = "R1, R2, R3, R4, R5, R6, R7, R8, R9";
  bom.lines[1].part = "NOPE-µ1";
  // After cleaning, this escape sequence shows as one U+FFFD, and the column padding accounts for
  // it as one character.
  bom.lines[3].source.references = "J1\x1b]0;title\x07";
  EXPECT_EQ(priced_bom_table(bom),
            "LINE  REFERENCES                NEED  PART              DIGIKEY PN        PACKAGING      ORDER"
            "       UNIT        EXTENDED  STOCK  WARNINGS\n"
            "  12  R1, R2, R3, R4, R5, R6,…    20  311-10.0KHRCT-ND  311-10.0KHRCT-ND  Cut Tape (CT)     20"
            "    $0.1000         $2.0000  12345\n"
            "  14  C3                          10  NOPE-µ1"
            "                                                                   not found         not found at"
            " DigiKey\n"
            "  15  U1                          10  STM32F103C8T6"
            "                                                            not priced         DigiKey rate limit"
            " reached; retry after 30 s\n"
            "  16  J1\uFFFD                         10"
            "                                                                       no part number         no part"
            " number\n"
            "  17  D1                          30  1N4148            311-10.0KHRCT-ND  Cut Tape (CT)     30"
            "  $0.000512         $0.0154     20  short of stock: 10 more needed, lead time 12 weeks; lifecycle:"
            " Obsolete\n"
            "Total $2.0154 for 10 boards ($0.2015 per board); 2 of 5 lines priced; 1 not found; 1 without part"
            " number; 1 not priced; 1 short of stock; 1 lifecycle warning; longest lead time 12 weeks; 1 row"
            " skipped\n");
}

// Lines can arrive in any order. read_streamed_line returns the line it read, or nullptr for the
// tail and for anything sent after the tail. streamed_bom then returns the lines in BOM order,
// equal to the original.
TEST(PricedBomStream, LinesAsTheyComeThenTheDocumentInTheBomsOrder) {
  const PricedBom bom = small_bom();
  auto text = [](const json& value) { return value.dump(); };
  PricedBomStream stream;
  // Priced out of order, as look-ups finish.
  for (size_t i : {2u, 0u, 4u, 1u, 3u}) {
    const PricedLine* line = read_streamed_line(stream, text(priced_line_json(bom.lines[i])));
    ASSERT_NE(line, nullptr) << i;
    EXPECT_EQ(line->source.line, bom.lines[i].source.line);
  }
  EXPECT_EQ(read_streamed_line(stream, text(priced_bom_tail_json(bom))), nullptr);
  // A line sent after the tail is not taken, since the final BOM still equals the original five
  // lines.
  EXPECT_EQ(read_streamed_line(stream, text(priced_line_json(bom.lines[0]))), nullptr) << "a line after the tail";
  auto read = streamed_bom(std::move(stream));
  ASSERT_TRUE(read) << read.error();
  EXPECT_EQ(priced_bom_json(*read), priced_bom_json(bom));
  EXPECT_EQ(priced_bom_csv(*read), priced_bom_csv(bom));
}

// The first fault decides the error: a later good record, even a valid tail, does not clear it. A
// shape error reads "response parse: " plus the reader's message without its "lines[i]:" prefix.
// Text that is not JSON gives the NDJSON error, and a stream without a tail gives the ended-answer
// error.
TEST(PricedBomStream, AStreamThatDoesNotReadSaysWhy) {
  const PricedBom bom = small_bom();
  json bad_line = priced_line_json(bom.lines[0]);
  bad_line["status"] = "maybe";
  json bad_tail = priced_bom_tail_json(bom);
  bad_tail["totals"]["total"] = 12;
  struct Case {
    const char* name;
    std::vector<std::string> lines;
    const char* error;
  };
  const Case cases[] = {
      {"not JSON", {"<html>"}, "backend answer is not NDJSON"},
      {"a line of another shape", {bad_line.dump()},
       "response parse: \"status\" is not one of priced, not_found, no_part_number, not_priced"},
      {"a tail of another shape", {priced_line_json(bom.lines[0]).dump(), bad_tail.dump()},
       "response parse: totals: \"total\" is missing or not an amount such as \"$1.2345\""},
      {"no tail", {priced_line_json(bom.lines[0]).dump()}, "backend POST failed: the answer ended before its totals"},
      {"a fault, then a good tail", {"{", priced_bom_tail_json(bom).dump()}, "backend answer is not NDJSON"},
  };
  for (const auto& c : cases) {
    PricedBomStream stream;
    // The results are dropped on purpose, because errors surface only through streamed_bom.
    for (const auto& line : c.lines) (void)read_streamed_line(stream, line);
    auto read = streamed_bom(std::move(stream));
    ASSERT_FALSE(read) << c.name;
    EXPECT_EQ(read.error(), c.error) << c.name;
  }
}

// micros_from_json turns a JSON number into Micros, so 0.00645 becomes 6,450. Unit prices are
// written with at least four decimals and without trailing zeros past the fourth: 0.038 is written
// "$0.0380" and 1234.56789 keeps all its digits. All three writers must show the same text, and
// both readers must give back the same Micros.
TEST(PricedBomJson, AUnitPriceIsWrittenExactlyAndReadBackExactly) {
  struct Case { double price; const char* unit; };
  for (auto [price, unit] : {Case{0.00645, "$0.00645"}, {0.038, "$0.0380"}, {1.2, "$1.2000"}, {0.000001, "$0.000001"},
                             {1234.56789, "$1234.56789"}}) {
    SCOPED_TRACE(unit);
    PricedBom bom{.lines = {price_line({.line = 2, .references = "C1", .quantity = 3, .mpn = "CL10"}, {},
                                       found({cut_tape(*micros_from_json(price), 1000)}))}};
    bom.totals = bom_totals(bom.lines);
    const std::string text = priced_bom_json(bom).dump();
    EXPECT_EQ(priced_bom_json(bom)["lines"][0]["unit_price"], unit);
    // With quantity 3 and the default order, the CSV shows order quantity 3 just before the unit
    // price, followed by an extended price starting with "$".
    EXPECT_NE(priced_bom_csv(bom).find(std::string(",3,") + unit + ",$"), std::string::npos);
    EXPECT_NE(priced_bom_table(bom).find(std::string("  ") + unit + "  "), std::string::npos);
    auto read = priced_bom_from_json(json::parse(text));
    ASSERT_TRUE(read) << read.error();
    EXPECT_EQ(read->lines[0].unit, bom.lines[0].unit);
    EXPECT_EQ(priced_bom_json(*read).dump(), text);
    auto line = priced_line_from_json(json::parse(priced_line_json(bom.lines[0]).dump()));
    ASSERT_TRUE(line) << line.error();
    EXPECT_EQ(line->unit, bom.lines[0].unit);
  }
}

// Quantity 1,000,000,000,000 at 1,000,000,000 micros each would come to 10^21 micros. That is more
// than MAX_LINE_AMOUNT and more than a uint64 holds, so price_line leaves the line not priced with
// this reason.
TEST(PricedBomWriters, ANotPricedLinesReasonIsWrittenOnce) {
  const std::string reason = "order too large to price";
  PricedBom bom{.lines = {price_line({.line = 4, .references = "R1", .quantity = 1'000'000'000'000, .mpn = "BIG"}, {},
                                     found({cut_tape(1'000'000'000, std::nullopt)}))}};
  bom.totals = bom_totals(bom.lines);
  ASSERT_EQ(bom.lines[0].reason, reason);
  auto count = [&reason](const std::string& text) {
    size_t n = 0;
    for (size_t at = text.find(reason); at != std::string::npos; at = text.find(reason, at + 1)) ++n;
    return n;
  };
  const std::string csv = priced_bom_csv(bom), table = priced_bom_table(bom);
  // The reason is both the line's reason and its only warning, yet the rows above the summary must
  // show it once in the CSV and once in the table.
  EXPECT_EQ(count(csv.substr(0, csv.find("\ntotal,"))), 1u) << csv;
  EXPECT_EQ(count(table.substr(0, table.find("\nTotal "))), 1u) << table;
  EXPECT_EQ(priced_line_json(bom.lines[0])["warnings"], json::array({reason}));
}

namespace {

// The small BOM as DigiKey would have priced it in another currency: the same amounts, labelled.
PricedBom small_bom_in(const std::string& currency) {
  // Only the labels change, not the amounts, so a currency here is a label, never a conversion.
  PricedBom bom = small_bom();
  bom.currency = currency;
  for (PricedLine& line : bom.lines) line.currency = currency;
  return bom;
}

}  // namespace

// Amounts in another currency are written as the code, a space, then the number, as "EUR 0.1000".
// No "$" may appear in any writer's output.
TEST(PricedBomCurrency, EveryAmountNamesTheBomsCurrency) {
  const PricedBom bom = small_bom_in("EUR");
  const json doc = priced_bom_json(bom);
  EXPECT_EQ(doc["currency"], "EUR");
  EXPECT_EQ(doc["lines"][0]["unit_price"], "EUR 0.1000");
  EXPECT_EQ(doc["lines"][0]["extended_price"], "EUR 2.0000");
  EXPECT_EQ(doc["lines"][4]["unit_price"], "EUR 0.000512");
  EXPECT_EQ(doc["totals"]["total"], "EUR 2.0154");
  EXPECT_EQ(doc["totals"]["per_board"], "EUR 0.2015");
  EXPECT_EQ(priced_bom_tail_json(bom)["currency"], "EUR");
  const std::string csv = priced_bom_csv(bom);
  EXPECT_NE(csv.find(",EUR 0.1000,EUR 2.0000,"), std::string::npos) << csv;
  EXPECT_NE(csv.find("total,,,,,,,,,,,,,EUR 2.0154,,,12 weeks,Total EUR 2.0154 for 10 boards (EUR 0.2015 per board)"),
            std::string::npos)
      << csv;
  const std::string table = priced_bom_table(bom);
  EXPECT_NE(table.find("Total EUR 2.0154 for 10 boards (EUR 0.2015 per board)"), std::string::npos) << table;
  for (const std::string& text : {doc.dump(), csv, table}) EXPECT_EQ(text.find('$'), std::string::npos) << text;
}

TEST(PricedBomCurrency, ReadBackKeepsTheCurrencyWholeAndStreamed) {
  const PricedBom bom = small_bom_in("JPY");
  auto read = priced_bom_from_json(json::parse(priced_bom_json(bom).dump()));
  ASSERT_TRUE(read) << read.error();
  EXPECT_EQ(read->currency, "JPY");
  EXPECT_EQ(priced_bom_json(*read), priced_bom_json(bom));
  EXPECT_EQ(priced_bom_csv(*read), priced_bom_csv(bom));

  PricedBomStream stream;
  // Each line must be accepted before the tail arrives, because the BOM's currency is not known
  // until then.
  for (const PricedLine& line : bom.lines) ASSERT_NE(read_streamed_line(stream, priced_line_json(line).dump()), nullptr);
  (void)read_streamed_line(stream, priced_bom_tail_json(bom).dump());
  auto streamed = streamed_bom(std::move(stream));
  ASSERT_TRUE(streamed) << streamed.error();
  EXPECT_EQ(streamed->currency, "JPY");
  EXPECT_EQ(priced_bom_json(*streamed), priced_bom_json(bom));
}

// A line's currency is taken from its unit price. So changing only unit_price to dollars makes
// extended_price fail as a dollar amount, and the error's example amount names that currency.
// "currency" must be upper-case text naming one of DigiKey's currencies, and a document without it
// reads as USD.
TEST(PricedBomCurrency, ReadingRefusesAmountsOfAnotherCurrency) {
  const json euro = priced_bom_json(small_bom_in("EUR"));
  auto with = [&euro](const char* pointer, json value) {
    json changed = euro;
    changed[json::json_pointer(pointer)] = std::move(value);
    return changed;
  };
  json before_currencies = priced_bom_json(small_bom());
  before_currencies.erase("currency");
  struct Case {
    const char* name;
    json doc;
    Result<std::string> currency;
  };
  const Case cases[] = {
      {"a line in dollars", with("/lines/0/unit_price", "$0.1000"),
       std::unexpected(std::string(
           R"(lines[0]: "extended_price" is missing or not an amount such as "$1.2345")"))},
      {"a line wholly in pounds", with("/lines/0/unit_price", "GBP 0.1000"), std::unexpected(std::string(
           R"(lines[0]: "extended_price" is missing or not an amount such as "GBP 1.2345")"))},
      {"totals in dollars", with("/totals/total", "$2.0154"),
       std::unexpected(std::string(R"(totals: "total" is missing or not an amount such as "EUR 1.2345")"))},
      {"an unknown currency", with("/currency", "XYZ"),
       std::unexpected(std::string(R"("currency" is not one DigiKey prices in)"))},
      {"a currency in lower case", with("/currency", "eur"),
       std::unexpected(std::string(R"("currency" is not one DigiKey prices in)"))},
      {"a currency that is no text", with("/currency", 978),
       std::unexpected(std::string(R"("currency" is not one DigiKey prices in)"))},
      {"a backend from before currencies", before_currencies, std::string("USD")},
      {"as written", euro, std::string("EUR")},
  };
  for (const Case& c : cases) {
    auto read = priced_bom_from_json(c.doc);
    // Folds the read currency or the read error into one Result, so that a single comparison
    // checks both.
    EXPECT_EQ(read ? Result<std::string>(read->currency) : std::unexpected(read.error()), c.currency) << c.name;
  }

  json pounds = priced_line_json(small_bom_in("GBP").lines[0]);
  json both = with("/lines/0/extended_price", "GBP 2.0000");
  both["lines"][0]["unit_price"] = "GBP 0.1000";
  // With both amounts in pounds, each amount reads fine, but the line's currency then differs from
  // the BOM's.
  EXPECT_EQ(priced_bom_from_json(both).error(), "lines[0]: priced in GBP, the BOM in EUR");
  PricedBomStream stream;
  ASSERT_NE(read_streamed_line(stream, pounds.dump()), nullptr);
  (void)read_streamed_line(stream, priced_bom_tail_json(small_bom_in("EUR")).dump());
  // The stream accepts the pound line while the BOM's currency is still unknown. streamed_bom
  // reports the mismatch once the tail has set the currency.
  EXPECT_EQ(streamed_bom(std::move(stream)).error(), "response parse: priced in GBP, the BOM in EUR");
}

// The resolving step adds alternates, the alternate used, suggestions and a note to lines. All of
// it must appear in every writer and be read back unchanged.
TEST(PricedBomJson, WhatResolvingAddedReadsBackAndShowsInEveryWriter) {
  PricedBom bom = small_bom();
  bom.lines[0].source.alternates = {"RC0603FR-0710KL", "ERJ-3EKF1002V"};
  bom.lines[0].alternate_used = AlternateUsed{.part = "RC0603FR-0710KL", .reason = "primary short of stock"};
  bom.lines[1].suggestions = std::vector<Suggestion>{
      {.kind = "close match", .digikey_pn = "D-NOPE-1A-ND", .mpn = "NOPE-1A", .manufacturer = "Acme",
       .packaging = "Tube", .order_quantity = 10, .unit = 6450, .extended = 64'500, .stock = 99,
       .lifecycle = "Active"}};
  bom.lines[4].suggestions = std::vector<Suggestion>{
      {.kind = "Direct", .digikey_pn = "1N4148W-ND", .mpn = "1N4148W", .manufacturer = "Diodes",
       .packaging = "Cut Tape (CT)", .order_quantity = 30, .unit = 300, .extended = 9'000, .stock = 5000,
       .lifecycle = "Active", .lead_time = "8 weeks", .difference = 9'000 - bom.lines[4].extended}};
  bom.lines[2].suggestions_note = "not looked up: DigiKey rate limit reached; retry after 30 s";
  // The third argument asks for suggestion totals. Two lines carry suggestions, and each such line
  // counts at its first suggestion's price.
  bom.totals = bom_totals(bom.lines, bom.order.boards, true);
  EXPECT_EQ(bom.totals.lines_resolved, 2U);
  // Lines with a suggestion count at its price, the others at theirs.
  EXPECT_EQ(*bom.totals.total_with_suggestions, bom.lines[0].extended + 64'500 + 9'000);

  const json doc = priced_bom_json(bom);
  // 9,000 − 15,360 = −6,360 micros, rounded to four decimals and written with the sign before the
  // currency as "-$0.0064".
  EXPECT_EQ(doc["lines"][4]["suggestions"][0]["difference"], "-$0.0064");
  // A suggestion's unit price keeps its fifth decimal: 6,450 micros is written "$0.00645".
  EXPECT_EQ(doc["lines"][1]["suggestions"][0]["unit_price"], "$0.00645");
  EXPECT_EQ(doc["lines"][0]["alternate_used"]["reason"], "primary short of stock");
  // A line without suggestions gets no "suggestions" member at all, not an empty one.
  EXPECT_FALSE(doc["lines"][3].contains("suggestions"));
  EXPECT_EQ(doc["totals"]["total_with_suggestions"], "$2.0735");
  auto read = priced_bom_from_json(doc);
  ASSERT_TRUE(read) << read.error();
  EXPECT_EQ(priced_bom_json(*read), doc);
  EXPECT_EQ(read->lines[0].alternate_used, bom.lines[0].alternate_used);
  EXPECT_EQ(read->lines[1].suggestions, bom.lines[1].suggestions);

  const std::string csv = priced_bom_csv(bom);
  EXPECT_NE(csv.find(",suggestion_digikey_pn,suggestion_mpn,suggestion_kind,suggestion_extended_price\n"),
            std::string::npos);
  // The suggestion columns follow the warnings and come from the line's first suggestion: its
  // extended price of 9,000 micros is written $0.0090.
  EXPECT_NE(csv.find(",1N4148W-ND,1N4148W,Direct,$0.0090\n"), std::string::npos) << csv;
  const std::string table = priced_bom_table(bom);
  EXPECT_NE(table.find("  Direct"), std::string::npos) << table;
  EXPECT_NE(table.find("suggestion: 1N4148W (Diodes), -$0.0064"), std::string::npos) << table;
  // The table's summary gives the number of lines with suggestions and the total if the first
  // suggestion of each were taken.
  EXPECT_NE(table.find("2 lines with suggestions: $2.0735 with the first of each"), std::string::npos) << table;
  // Without suggestions asked for, the CSV keeps its columns.
  EXPECT_EQ(priced_bom_csv(small_bom()).find("suggestion"), std::string::npos);
}
