#include "app/mod/bom_routes.h"

#include <gtest/gtest.h>

#include "app/mod/bom_relay.h"
#include "bom/priced_bom_text.h"

using nlohmann::json;

namespace {

// An app whose backend must never be asked: the routes here answer without it.
struct Fixture {
  std::shared_ptr<AppState> state = std::make_shared<AppState>();
  int backend_calls = 0;
  AppContext app;

  Fixture() {
    state->backend = "http://b:1";
    app.state = state;
    app.hosts = {"127.0.0.1:8891"};
    app.origins = {"http://127.0.0.1:8891"};
    app.backend_send = [this](const HttpRequest&) -> Result<HttpResponse> {
      ++backend_calls;
      return std::unexpected("not here");
    };
    app.backend_send_lines = [this](const HttpRequest&, const HttpLineReader&) -> Result<HttpStreamed> {
      ++backend_calls;
      return std::unexpected("not here");
    };
  }
  HttpAnswer send(std::string method, std::string target, std::string body = "") {
    return handle_app_request(app, {std::move(method), std::move(target), {{"Host", "127.0.0.1:8891"}}, std::move(body)});
  }
};

std::string header(const HttpAnswer& answer, const std::string& name) {
  for (const auto& h : answer.headers)
    if (h.name == name) return h.value;
  return "(none)";
}

PricedBom small_priced_bom() {
  BomOrder order{.boards = 2};
  Packaging p{.digikey_pn = "311-10.0KHRCT-ND", .package_type = "Cut Tape (CT)", .min_order = 1, .stock = 500,
              .breaks = {{1, 31'000}}};
  LineLookup found{.kind = LineLookup::Kind::found,
                   .offer = {.result = {.components = {Component{.lifecycle = "Obsolete"}}}, .packagings = {p}}};
  PricedBom bom{.order = order,
                .lines = {price_line({.line = 2, .references = "R1, R2", .quantity = 2, .mpn = "=HYPERLINK(1)"}, order,
                                     found),
                          price_line({.line = 3, .references = "U1", .quantity = 1, .mpn = "NOSUCH"}, order,
                                     {.kind = LineLookup::Kind::not_found})},
                .skipped = {{4, "do not populate"}}};
  bom.totals = bom_totals(bom.lines, order.boards);
  return bom;
}

}  // namespace

TEST(BomRoutes, AFileThatDoesNotReadIsRefusedBeforeTheBackendIsAsked) {
  struct Case {
    std::string body;
    unsigned status;
    const char* error;
  };
  const Case cases[] = {
      {R"({"csv":"Ref,Qty,MPN\nR1,1,A\nR2,x,B\n","name":"board.csv","strict":true})", 422,
       R"({"error":"board.csv:3: quantity \"x\" is not a whole number"})"},
      {R"({"csv":"Ref,Qty,MPN\nR2,x,B\n","name":"board.csv"})", 422,
       R"({"error":"board.csv:2: quantity \"x\" is not a whole number; no row could be read"})"},
      {R"({"csv":"Ref,Qty,Value\nR1,1,10k\n","name":"pasted text"})", 422,
       R"({"error":"pasted text: no part number column (DigiKey or manufacturer part number); found: Ref, Qty, Value"})"},
      {R"({"csv":"Ref,Qty,MPN\nR1,1,A\n","boards":"ten"})", 400,
       R"({"error":"boards must be a whole number from 1 to 1000000"})"},
      {"{csv", 400, nullptr},
      {"", 400, R"({"error":"a BOM request must be a JSON object"})"},
  };
  for (const auto& c : cases) {
    Fixture f;
    auto answer = f.send("POST", "/bom", c.body);
    EXPECT_EQ(answer.status, c.status) << c.body;
    if (c.error) {
      EXPECT_EQ(*answer.body, c.error) << c.body;
    }
    EXPECT_EQ(header(answer, "Content-Type"), "application/json") << c.body;
    EXPECT_EQ(f.backend_calls, 0) << c.body;
    EXPECT_TRUE(f.state->bom_stops.empty()) << c.body;
  }
}

TEST(BomRoutes, StopSetsTheFlagOfThatPricingOnly) {
  Fixture f;
  auto first = std::make_shared<std::atomic<bool>>(false);
  auto second = std::make_shared<std::atomic<bool>>(false);
  f.state->bom_stops = {{"bom1", first}, {"bom2", second}};
  struct Case {
    std::string body;
    unsigned status;
    const char* answer;
  };
  for (const auto& c : {Case{R"({"id":"bom9"})", 404, R"({"error":"no BOM pricing under way with that id"})"},
                        Case{R"({"id":2})", 404, R"({"error":"no BOM pricing under way with that id"})"},
                        Case{"[", 400, nullptr},
                        Case{R"({"id":"bom2"})", 200, R"({"id":"bom2","stopping":true})"}}) {
    auto answer = f.send("POST", "/bom/stop", c.body);
    EXPECT_EQ(answer.status, c.status) << c.body;
    if (c.answer) {
      EXPECT_EQ(*answer.body, c.answer) << c.body;
    }
  }
  EXPECT_FALSE(*first);
  EXPECT_TRUE(*second);
}

TEST(BomRoutes, CsvIsTheCommandsTextOfTheDocumentSent) {
  Fixture f;
  const PricedBom bom = small_priced_bom();
  auto answer = f.send("POST", "/bom/csv", priced_bom_json(bom).dump());
  EXPECT_EQ(answer.status, 200u);
  EXPECT_EQ(*answer.body, priced_bom_csv(bom));
  EXPECT_NE(answer.body->find("'=HYPERLINK(1)"), std::string::npos) << "a formula from the file stays text";
  EXPECT_EQ(header(answer, "Content-Type"), "text/csv; charset=utf-8");
  EXPECT_EQ(header(answer, "Content-Disposition"), "attachment; filename=\"bom-priced.csv\"");

  json broken = priced_bom_json(bom);
  broken["lines"][0]["unit_price"] = 0.031;
  for (const auto& [body, error] : std::vector<std::pair<std::string, std::string>>{
           {broken.dump(), R"({"error":"priced BOM: lines[0]: \"unit_price\" is missing or not an amount such as \"$1.2345\""})"},
           {"{}", R"({"error":"priced BOM: \"boards\" is missing or not a whole number"})"},
       }) {
    auto refused = f.send("POST", "/bom/csv", body);
    EXPECT_EQ(refused.status, 400u) << body;
    EXPECT_EQ(*refused.body, error) << body;
  }
}

TEST(BomRoutes, StateCarriesTheLastPricedBom) {
  Fixture f;
  f.state->last_bom = small_priced_bom();
  json state = json::parse(*f.send("GET", "/state").body);
  EXPECT_EQ(state["last_bom"], priced_bom_json(small_priced_bom()));
}

TEST(AppBodyCap, OnlyTheBomRoutesThatTakeADocumentMayBeLarge) {
  struct Case {
    const char* method;
    const char* target;
    std::size_t cap;
  };
  for (auto [method, target, cap] :
       {Case{"POST", "/bom", MAX_APP_BOM_BODY_BYTES}, {"POST", "/bom/csv?x", MAX_APP_BOM_BODY_BYTES},
        {"POST", "/bom/stop", 1024}, {"GET", "/bom", 1024}, {"POST", "/bom/", 1024}, {"POST", "/search", 1024},
        {"POST", "/console", 1024}})
    EXPECT_EQ(app_body_cap(method, target, 1024), cap) << method << " " << target;
}
