/*
 * Tests the page's BOM path from request body to relayed stream: read_bom_job's refusals, decoding
 * and locale, bom_start_json's first line, relay_bom, and cut_short_bom's filling-in of unpriced
 * lines. relay_bom is tested against a scripted backend that streams, fails or answers whole. The
 * scripted backend feeds prepared NDJSON lines to relay_bom through the Backend's send_lines hook.
 * said() turns each page line into short words, so an expected stream reads as a plain list.
 */
#include "app/mod/bom_relay.h"

#include <gtest/gtest.h>

#include "base/base64.h"

using nlohmann::json;

namespace {

// Four lines (file lines 2 to 5): two parts found, one not, one without a part number.
const char* BOM = "Reference,Qty,MPN\nR1 R2,2,RC0603FR-0710KL\nC1,1,CL10B104KB8NNNC\nU1,1,NOSUCH-1\nTP1,1,\n";

// Reads `csv` as board.csv for 10 boards, so each line's need is its quantity times 10.
// EXPECT_TRUE reports a refusal together with its error text.
BomJob job(std::string csv = BOM) {
  auto read = read_bom_job(json{{"csv", csv}, {"name", "board.csv"}, {"boards", 10}});
  EXPECT_TRUE(read) << read.error().error;
  return *read;
}

// One packaging whose single price break at quantity 1 sets `unit` for any need. At 20'000 a line
// needing 10 totals $0.2000.
LineLookup found(const char* digikey_pn, Micros unit) {
  Packaging p{.digikey_pn = digikey_pn, .package_type = "Cut Tape (CT)", .min_order = 1, .stock = 100000,
              .breaks = {{1, unit}}};
  Component c{.lead_time = "8 weeks", .lifecycle = "Active"};
  return {.kind = LineLookup::Kind::found, .offer = {.result = {.components = {c}}, .packagings = {p}}};
}

// The backend's streamed lines for the job, in the order it priced them, then the rest of the document.
std::vector<std::string> backend_lines(const BomJob& j) {
  const BomOrder& order = j.request.order;
  std::vector<PricedLine> lines = {
      price_line(j.sheet.lines[3], order, {}),
      price_line(j.sheet.lines[1], order, found("1276-1000-1-ND", 20'000)),
      price_line(j.sheet.lines[0], order, found("311-10.0KHRCT-ND", 31'000)),
      price_line(j.sheet.lines[2], order, {.kind = LineLookup::Kind::not_found}),
  };
  std::vector<std::string> out;
  for (const PricedLine& line : lines) out.push_back(priced_line_json(line).dump());
  PricedBom bom{.order = order, .lines = lines, .skipped = j.sheet.skipped};
  bom.totals = bom_totals(bom.lines, order.boards);
  out.push_back(priced_bom_tail_json(bom).dump());
  return out;
}

// A backend that streams `lines` (asking go_on before each), then fails with `error` when it is set.
struct ScriptedBackend {
  std::vector<std::string> lines;
  std::optional<std::string> error;
  std::optional<HttpResponse> whole;  // instead of a stream: this answer, read whole
  json posted;
  size_t lines_taken = 0;

  // Every streamed request goes to this object's send through send_lines, so the object must
  // outlive the relay_bom call.
  Backend backend() {
    return Backend{.base = "http://b:1", .face = BackendFace::app,
                   .send_lines = [this](const HttpRequest& request, const HttpLineReader& reader) {
                     return send(request, reader);
                   }};
  }
  // Keeps the posted body so tests can check the action, boards, locale and csv the relay asked
  // for.
  Result<HttpStreamed> send(const HttpRequest& request, const HttpLineReader& reader) {
    posted = json::parse(request.body);
    // The whole answer comes as one line under a JSON content type. relay_bom reads it as a
    // complete document or a refusal, not as a stream.
    if (whole) {
      reader.head(whole->status, {{"Content-Type", "application/json"}});
      reader.line(whole->body);
      return HttpStreamed{.status = whole->status};
    }
    reader.head(200, {{"Content-Type", "application/x-ndjson"}});
    for (const std::string& line : lines) {
      // Ends as soon as the relay's go_on or line callback says no. lines_taken then shows how far
      // the backend got before the relay ended the exchange.
      if (!reader.go_on() || !reader.line(line)) return HttpStreamed{.status = 200, .stopped = true};
      ++lines_taken;
    }
    // Reached only after every line was delivered, so a set error acts as a failure after a
    // partial stream.
    if (error) return std::unexpected(*error);
    return HttpStreamed{.status = 200};
  }
};

// One page line in words: "line 3 priced", "line 4 not_priced: cancelled", "totals: 2 of 4 priced".
std::string said(const std::string& text) {
  // Every page write must be one whole line ending in a newline, as page_line writes it.
  EXPECT_TRUE(text.ends_with("\n")) << text;
  json value = json::parse(text);
  // Checked in this order: an error line, then the document's tail (the one with totals), else a
  // priced line with its reason when it has one.
  if (value.contains("error")) return "error: " + value["error"].get<std::string>();
  if (value.contains("totals"))
    return "totals: " + value["totals"]["priced"].dump() + " of " + value["totals"]["lines"].dump() + " priced, " +
           value["totals"]["total"].get<std::string>();
  std::string out = "line " + value["line"].dump() + " " + value["status"].get<std::string>();
  if (value.contains("reason")) out += ": " + value["reason"].get<std::string>();
  return out;
}

}  // namespace

// Faults in the request itself (boards, spares, missing csv, a non-object) give 400; text that
// forms a request but not a sheet gives 422. Oversized csv text is refused with 400 here, while
// the same size sent as bytes gets 422 in the next test.
TEST(ReadBomJob, RefusesTheRequestWith400AndAFileThatDoesNotReadWith422) {
  struct Case {
    json body;
    unsigned status;
    const char* error;
  };
  const Case cases[] = {
      {json{{"csv", "Ref,Qty,MPN\nR1,2x,RC0603FR-0710KL\n"}, {"name", "board.csv"}}, 422,
       "board.csv:2: quantity \"2x\" is not a whole number"},
      {json{{"csv", "Ref,Qty,Value\nR1,2,10k\n"}, {"name", "board.csv"}}, 422, "board.csv: no part number column"},
      {json{{"csv", ""}, {"name", "empty.csv"}}, 422, "empty.csv: the file is empty"},
      {json{{"csv", BOM}, {"boards", 0}}, 400, "boards must be a whole number from 1 to 1000000"},
      {json{{"csv", BOM}, {"spares", -1}}, 400, "spares must be a whole number from 0 to 1000"},
      {json{{"csv", std::string(2 * 1024 * 1024 + 1, 'x')}}, 400, "csv is larger than 2 MiB"},
      {json{{"name", "board.csv"}}, 400, "give either csv (the BOM text) or lines"},
      {json(nullptr), 400, "a BOM request must be a JSON object"},
  };
  for (const auto& c : cases) {
    auto read = read_bom_job(c.body);
    ASSERT_FALSE(read) << c.error;
    EXPECT_EQ(read.error().status, c.status) << c.error;
    EXPECT_TRUE(read.error().error.starts_with(c.error)) << read.error().error;
  }
}

// Bytes sent as csv_base64 skip the request's text reader and go straight to the sheet reader,
// which picks the encoding. Only a Windows-1252 read is marked, through csv_encoding, in what is
// sent on.
TEST(ReadBomJob, ReadsTheFilesBytesAsTheBomCommandDoes) {
  // UTF-16LE with its byte-order mark: each ASCII byte followed by a zero byte.
  auto utf16le = [](std::string_view ascii) {
    std::string out = "\xff\xfe";
    for (char c : ascii) out += {c, '\0'};
    return out;
  };
  struct Case {
    const char* name;
    std::string bytes;
    std::string outcome;        // the refusal, or the first line's MPN and quantity
    std::string sent_encoding;  // how the text sent to the backend says it was read
  };
  const Case cases[] = {
      {"UTF-8", "Ref,Qty,MPN\nR1,2,RC0603FR-0710KL\n", "RC0603FR-0710KL x2", ""},
      {"UTF-8 with a byte-order mark", "\xef\xbb\xbfRef,Qty,MPN\nR1,2,RC0603FR-0710KL\n", "RC0603FR-0710KL x2", ""},
      {"UTF-16 with a byte-order mark", utf16le("Ref,Qty,MPN\nR1,3,CL10B104KB8NNNC\n"), "CL10B104KB8NNNC x3", ""},
      {"Windows-1252", "Ref,Qty,MPN,Value\nR1,2,RC0603FR-0710KL,10k \xb1" "1%\n", "RC0603FR-0710KL x2",
       "Windows-1252"},
      {"Windows-1252 quoted in an error", "Ref,Qty,MPN\nR1,\xbd,RC0603FR-0710KL\n",
       "422 board.csv:2: quantity \"\xc2\xbd\" is not a whole number", ""},
      {"NUL bytes", std::string("\x7f" "ELF\x02\x01\x01\0\0\0", 10), "422 board.csv: not a text file", ""},
      {"nothing", "", "422 board.csv: the file is empty", ""},
      {"over 2 MiB", std::string(2 * 1024 * 1024 + 1, 'x'), "422 board.csv: larger than 2 MiB", ""},
  };
  // A refused case is matched on status and error together; an accepted one on its first line and
  // on the csv_encoding sent to the backend.
  for (const auto& c : cases) {
    auto read = read_bom_job(json{{"csv_base64", base64_encode(c.bytes)}, {"name", "board.csv"}});
    if (!read) {
      EXPECT_TRUE((std::to_string(read.error().status) + " " + read.error().error).starts_with(c.outcome))
          << c.name << ": " << read.error().error;
      continue;
    }
    ASSERT_FALSE(read->sheet.lines.empty()) << c.name;
    const BomLine& first = read->sheet.lines[0];
    EXPECT_EQ(first.mpn + " x" + std::to_string(first.quantity), c.outcome) << c.name;
    const json sent = bom_request_json(read->request);
    EXPECT_EQ(sent.value("csv_encoding", ""), c.sent_encoding) << c.name;
    // The backend is sent the decoded text, not the raw bytes or their Base64.
    EXPECT_TRUE(sent["csv"].get<std::string>().starts_with("Ref,Qty,MPN")) << c.name << ": sent decoded";
  }
}

// The check for csv or lines next to csv_base64 runs before decoding, so those are refused even
// with valid Base64. A request error such as boards 0 is refused with 400 before the file is read.
TEST(ReadBomJob, RefusesBytesThatAreNotBase64OrComeWithText) {
  struct Case {
    const char* name;
    json body;
    const char* error;
  };
  const Case cases[] = {
      {"not Base64", json{{"csv_base64", "not base64!"}}, "csv_base64 must be the file's bytes in Base64"},
      {"not a string", json{{"csv_base64", 12}}, "csv_base64 must be the file's bytes in Base64"},
      {"with csv", json{{"csv_base64", "QQ=="}, {"csv", "A"}},
       "give one of csv, csv_base64 (the file's bytes) or lines"},
      {"with lines", json{{"csv_base64", "QQ=="}, {"lines", json::array()}},
       "give one of csv, csv_base64 (the file's bytes) or lines"},
      {"a bad order still refused", json{{"csv_base64", "QQ=="}, {"boards", 0}},
       "boards must be a whole number from 1 to 1000000"},
  };
  for (const auto& c : cases) {
    auto read = read_bom_job(c.body);
    ASSERT_FALSE(read) << c.name;
    EXPECT_EQ(read.error().status, 400u) << c.name;
    EXPECT_EQ(read.error().error, c.error) << c.name;
  }
}

// Rows 4 (DNP) and 5 (blank) are listed as skipped. The two rows sharing one part number count as
// a single line to price, hence total 1.
TEST(BomStart, CountsTheLinesAndListsTheSkippedRows) {
  auto j = job("Reference,Qty,MPN,DNP\nR1,2,RC0603FR-0710KL,\nR2,1,RC0603FR-0710KL,\nC9,1,X,DNP\n,,,\n");
  EXPECT_EQ(bom_start_json("bom3", j).dump(),
            R"({"id":"bom3","skipped":[{"line":4,"reason":"do not populate","unreadable":false},)"
            R"({"line":5,"reason":"blank","unreadable":false}],"total":1})");
}

// Each case pairs a backend behaviour with a page behaviour. `page` is every line written after
// the start line; `remembered` is the tail of the document relay_bom returns, if any.
TEST(RelayBom, PassesEachLineOnAndEndsAsTheBackendEnds) {
  const BomJob j = job();
  const std::vector<std::string> priced = backend_lines(j);
  // These lines come in the backend's pricing order, and the page sees them in that order.
  const std::vector<std::string> every_line = {"line 5 no_part_number", "line 3 priced", "line 2 priced",
                                               "line 4 not_found"};
  auto with = [](std::vector<std::string> head, std::vector<std::string> tail) {
    head.insert(head.end(), tail.begin(), tail.end());
    return head;
  };
  const std::vector<std::string> first_two(priced.begin(), priced.begin() + 2);
  struct Case {
    const char* name;
    ScriptedBackend backend;
    std::optional<size_t> stop_after;  // the user stops once the page has this many lines
    std::optional<size_t> page_leaves_after;
    std::vector<std::string> page;      // what the page is sent
    std::optional<std::string> remembered;  // the totals of the document remembered
  };
  const Case cases[] = {
      {"priced to the end", {.lines = priced}, {}, {},
       with(every_line, {"totals: 2 of 4 priced, $0.8200"}), "totals: 2 of 4 priced, $0.8200"},
      {"stopped after two lines", {.lines = priced}, 2, {},
       {"line 5 no_part_number", "line 3 priced", "line 2 not_priced: cancelled", "line 4 not_priced: cancelled",
        "totals: 1 of 4 priced, $0.2000"},
       "totals: 1 of 4 priced, $0.2000"},
      {"stopped before any line", {.lines = priced}, 0, {},
       {"line 2 not_priced: cancelled", "line 3 not_priced: cancelled", "line 4 not_priced: cancelled",
        "line 5 no_part_number", "totals: 0 of 4 priced, $0.0000"},
       {}},
      {"the backend fails halfway", {.lines = first_two, .error = "transfer closed"}, {}, {},
       {"line 5 no_part_number", "line 3 priced", "line 2 not_priced: backend POST failed: transfer closed",
        "line 4 not_priced: backend POST failed: transfer closed", "totals: 1 of 4 priced, $0.2000",
        "error: backend POST failed: transfer closed"},
       "totals: 1 of 4 priced, $0.2000"},
      {"the backend sends something else halfway", {.lines = with(first_two, {"<html>"})}, {}, {},
       {"line 5 no_part_number", "line 3 priced", "line 2 not_priced: backend answer is not NDJSON",
        "line 4 not_priced: backend answer is not NDJSON", "totals: 1 of 4 priced, $0.2000",
        "error: backend answer is not NDJSON"},
       "totals: 1 of 4 priced, $0.2000"},
      {"the answer ends before its totals", {.lines = first_two}, {}, {},
       {"line 5 no_part_number", "line 3 priced",
        "line 2 not_priced: backend POST failed: the answer ended before its totals",
        "line 4 not_priced: backend POST failed: the answer ended before its totals", "totals: 1 of 4 priced, $0.2000",
        "error: backend POST failed: the answer ended before its totals"},
       "totals: 1 of 4 priced, $0.2000"},
      {"the backend is down", {.error = "Couldn't connect to server"}, {}, {},
       {"error: backend POST failed: Couldn't connect to server"}, {}},
      {"the backend refuses", {.whole = HttpResponse{400, R"({"error":"BOM pricing is not available"})"}}, {}, {},
       {"error: BOM pricing is not available"}, {}},
      // Only a line the backend priced makes a document worth remembering.
      {"the page goes away", {.lines = priced}, {}, 1, {"line 5 no_part_number"}, {}},
  };
  for (const auto& c : cases) {
    ScriptedBackend backend = c.backend;
    std::vector<std::string> page;
    bool stopped = false;
    // Once the page holds page_leaves_after lines it refuses every write, empty probes included.
    // relay_bom then treats it as gone.
    PageWrite write = [&](std::string text) {
      if (c.page_leaves_after && page.size() >= *c.page_leaves_after) return false;
      if (!text.empty()) page.push_back(said(text));
      // The stop is seen at the relay's next go_on, not during this write.
      if (c.stop_after && page.size() >= *c.stop_after) stopped = true;
      return true;
    };
    // With stop_after 0 the flag is set before relay_bom begins, so its first go_on already ends
    // the exchange.
    if (c.stop_after == 0u) stopped = true;
    auto bom = relay_bom(backend.backend(), j, write, [&] { return stopped; });
    EXPECT_EQ(page, c.page) << c.name;
    // In every case the request sent is the bom action with the job's 10 boards.
    EXPECT_EQ(backend.posted["action"], "bom") << c.name;
    EXPECT_EQ(backend.posted["boards"], 10) << c.name;
    ASSERT_EQ(bom.has_value(), c.remembered.has_value()) << c.name;
    if (bom) {
      // The remembered document's tail is put through said, just as the page's tail line is.
      EXPECT_EQ(said(priced_bom_tail_json(*bom).dump() + "\n"), *c.remembered) << c.name;
      // The document keeps the BOM's order, whatever order the lines came in.
      std::vector<uint64_t> order;
      for (const PricedLine& line : bom->lines) order.push_back(line.source.line);
      EXPECT_EQ(order, (std::vector<uint64_t>{2, 3, 4, 5})) << c.name;
    }
    // A stop or a departed page must end the backend's stream early, before all five prepared
    // lines (four lines and the tail) are taken.
    if (c.stop_after || c.page_leaves_after) {
      EXPECT_LT(backend.lines_taken, priced.size()) << c.name << ": the exchange goes on after the stop";
    }
  }
}

// The whole answer is the streamed tail with the four line objects placed in its lines array, in
// backend order.
TEST(RelayBom, ABackendThatAnswersTheWholeDocumentAtOnceIsPassedOnLineByLine) {
  const BomJob j = job();
  std::vector<std::string> streamed = backend_lines(j);
  json whole = json::parse(streamed.back());
  whole["lines"] = json::array();
  for (size_t i = 0; i + 1 < streamed.size(); ++i) whole["lines"].push_back(json::parse(streamed[i]));
  ScriptedBackend backend{.whole = HttpResponse{200, whole.dump()}};
  std::vector<std::string> page;
  auto bom = relay_bom(backend.backend(), j, [&](std::string text) {
    if (!text.empty()) page.push_back(said(text));
    return true;
  }, [] { return false; });
  // The page still gets each line before the tail, in the backend's order, taken from the whole
  // answer's lines.
  EXPECT_EQ(page, (std::vector<std::string>{"line 5 no_part_number", "line 3 priced", "line 2 priced",
                                            "line 4 not_found", "totals: 2 of 4 priced, $0.8200"}));
  ASSERT_TRUE(bom);
  EXPECT_EQ(bom->lines.size(), 4u);
}

TEST(CutShortBom, PricesTheLinesNotPricedAsTheBackendWould) {
  const BomJob j = job("Ref,Qty,MPN\nR1,3,RC0603FR-0710KL\nJ1,1,\nC1,2,CL10B104KB8NNNC\n");
  const BomOrder& order = j.request.order;
  PricedBom bom = cut_short_bom(j, {price_line(j.sheet.lines[2], order, found("1276-1000-1-ND", 20'000))}, "cancelled");
  std::vector<std::string> lines;
  for (const PricedLine& line : bom.lines)
    lines.push_back(said(priced_line_json(line).dump() + "\n") + ", need " + std::to_string(line.need));
  EXPECT_EQ(lines, (std::vector<std::string>{"line 2 not_priced: cancelled, need 30", "line 3 no_part_number, need 10",
                                             "line 4 priced, need 20"}));
  EXPECT_EQ(said(priced_bom_tail_json(bom).dump() + "\n"), "totals: 1 of 3 priced, $0.4000");
  EXPECT_EQ(bom.totals.not_priced, 1u);
  EXPECT_EQ(bom.totals.no_part_number, 1u);
}

// read_bom_job normalises the page's site, language and currency, and relay_bom adds them to the
// posted action. A bad value is refused with 400 before the backend is asked.
TEST(ReadBomJob, SendsTheChosenLocaleOnOrRefusesIt) {
  struct Case {
    const char* name;
    json locale;
    const char* sent;   // the locale members of the backend's action; nullptr: refused
    const char* error;  // the refusal's start
  };
  const Case cases[] = {
      {"none", json::object(), "{}", nullptr},
      {"spelled as DigiKey spells it", json{{"currency", "eur"}, {"site", "de"}, {"language", "DE"}},
       R"({"currency":"EUR","language":"de","site":"DE"})", nullptr},
      {"empty and null send nothing", json{{"currency", ""}, {"site", nullptr}}, "{}", nullptr},
      {"unknown currency", json{{"currency", "XYZ"}}, nullptr, "unsupported currency 'XYZ'; DigiKey prices in USD, CAD"},
      {"unknown site", json{{"site", "ZZ"}}, nullptr, "unsupported site 'ZZ'"},
      {"not a string", json{{"currency", 978}}, nullptr, "currency must be a string"},
  };
  for (const auto& c : cases) {
    json body = {{"csv", BOM}, {"name", "board.csv"}, {"boards", 10}};
    // update merges the case's locale members into an otherwise valid body.
    body.update(c.locale);
    auto read = read_bom_job(body);
    if (!c.sent) {
      ASSERT_FALSE(read) << c.name;
      EXPECT_EQ(read.error().status, 400u) << c.name;
      EXPECT_TRUE(read.error().error.starts_with(c.error)) << c.name << ": " << read.error().error;
      continue;
    }
    ASSERT_TRUE(read) << c.name << ": " << read.error().error;
    ScriptedBackend backend{.lines = backend_lines(*read)};
    relay_bom(backend.backend(), *read, [](std::string) { return true; }, [] { return false; });
    json sent = json::object();
    for (const char* name : {"site", "language", "currency"})
      if (backend.posted.contains(name)) sent[name] = backend.posted[name];
    EXPECT_EQ(sent.dump(), c.sent) << c.name;
    // The locale goes beside the request; the csv text is still sent unchanged.
    EXPECT_EQ(backend.posted["csv"], BOM) << c.name;
  }
}

TEST(CutShortBom, ABomCutShortIsInTheCurrencyAsked) {
  // read_bom_job copies the currency asked into the order, so a document cut short with nothing
  // priced still carries it.
  auto read = read_bom_job(json{{"csv", BOM}, {"boards", 10}, {"currency", "EUR"}});
  ASSERT_TRUE(read) << read.error().error;
  PricedBom bom = cut_short_bom(*read, {}, "cancelled");
  EXPECT_EQ(priced_bom_tail_json(bom)["currency"], "EUR");
  EXPECT_EQ(said(priced_bom_tail_json(bom).dump() + "\n"), "totals: 0 of 4 priced, EUR 0.0000");
}
