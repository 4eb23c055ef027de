/*
 * Tests drive handle_app_request directly, through a Fixture that wires an AppContext to a
 * scripted backend which records every GET URL and POST body and counts tab removals. Each test
 * sends requests with send, which adds the app's own Host, or with send_as_is, which keeps the
 * headers exactly, then checks status, body, headers and the state reported by GET /state.
 * Requests on one Fixture share its AppState, console and eval queue, so the order of sends inside
 * a test matters. The cases cover the fixed routes, the page and icon, the search, part and health
 * proxies, the console and eval channels, shutdown, the Origin, Host and Sec-Fetch-Site guards,
 * and the allowed_origins and allowed_hosts builders.
 */
#include "app/mod/routes.h"

#include <gtest/gtest.h>

#include <fstream>
#include <regex>
#include <sstream>

#include "app/mod/app_http.h"
#include "app/mod/eval_channel.h"
#include "app/mod/origin.h"
#include "app_page_html.h"

using nlohmann::json;

namespace {

// One POST the scripted backend received; the body is parsed so tests compare it with dump(),
// which writes object keys in sorted order, hence the alphabetical keys in the expected strings.
struct Posted {
  std::string url;
  json body;
};

// An app wired to a scripted backend that records what reaches it.
struct Fixture {
  // Shared with app.state, so changes the routes make show up through state_json.
  std::shared_ptr<AppState> state = std::make_shared<AppState>();
  std::vector<std::string> got;   // URLs the app GETs from the backend
  std::vector<Posted> posted;     // what it POSTs there
  // Answer to every GET; tests replace it before a send to script the backend.
  Result<HttpResponse> get_reply = HttpResponse{200, R"({"status":"ok"})"};
  // Answer to every POST, shaped like an empty search result; tests replace it, or edit its
  // headers, before sending.
  Result<HttpResponse> post_reply = HttpResponse{200, R"({"components":[],"count":0,"exact_match":null,"query":"q"})"};
  int tabs_removed = 0;
  // run_later, run_bom and page stay unset, so by their declarations jobs run in place and a send
  // returns only after any backend call has been recorded.
  AppContext app;

  // dev switches the eval routes on: with dev false they answer 404. The health test passes a
  // backend with a trailing slash to show how the URL is joined.
  explicit Fixture(bool dev = false, std::string backend = "http://b:1") {
    state->backend = std::move(backend);
    state->dev = dev;
    app.state = state;
    app.hosts = {"127.0.0.1:8891", "localhost:8891"};
    app.origins = {"http://127.0.0.1:8891", "http://localhost:8891"};
    // The lambdas capture this, so a Fixture must stay where it was built; a copy or move would
    // leave them writing into the old object. Each test constructs its Fixture in place.
    app.backend_send = [this](const HttpRequest& request) {
      if (request.method == "POST") {
        // json::parse throws on a body that is not JSON, so a malformed POST from the app would
        // fail the test with an exception.
        posted.push_back({request.url, json::parse(request.body)});
        return post_reply;
      }
      // Any method other than POST is recorded as a GET.
      got.push_back(request.url);
      return get_reply;
    };
    app.remove_tab = [this] { ++tabs_removed; };
  }

  // Sends the app's own Host unless the headers carry one.
  HttpAnswer send(std::string method, std::string target, std::string body = "", std::vector<HttpHeader> headers = {}) {
    // Tests that need a missing, doubled or unusual Host call send_as_is, because this would add
    // one.
    if (!find_header(headers, "Host")) headers.insert(headers.begin(), {"Host", "127.0.0.1:8891"});
    return send_as_is(std::move(method), std::move(target), std::move(body), std::move(headers));
  }
  HttpAnswer send_as_is(std::string method, std::string target, std::string body, std::vector<HttpHeader> headers) {
    return handle_app_request(app, HttpServerRequest{std::move(method), std::move(target), std::move(headers), std::move(body)});
  }
  // Dereferences the body unchecked: /state is expected to answer with a body on every call.
  std::string state_json() { return *send("GET", "/state").body; }
};

// Returns the first header with exactly this name, or a marker that cannot be a real value, so a
// missing header shows up readably in a failed EXPECT_EQ.
std::string header(const HttpAnswer& answer, const std::string& name) {
  for (const auto& h : answer.headers)
    if (h.name == name) return h.value;
  return "(none)";
}

// Reads in binary mode so the served icon can be compared byte for byte; a missing file yields an
// empty string.
std::string file_text(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

}  // namespace

// Routing is by exact path: case, a trailing slash and a percent escape all miss, HEAD is not
// treated as GET, the query is left out of the error text (PUT /console?q reports PUT /console),
// and the eval routes exist only in dev mode. A path holding bytes that are not valid UTF-8 still
// yields a JSON error, with those bytes replaced.
TEST(AppRoutes, AnswersFixedRoutesAndFallsThroughToNotFound) {
  struct Case {
    bool dev;
    const char* method;
    const char* target;
    unsigned status;
    const char* body;
  };
  for (auto [dev, method, target, status, body] : {
           Case{false, "GET", "/state?x=1&y", 200,
                R"({"backend":"http://b:1","dev":false,"last_bom":null,"last_query":null,"last_results":null})"},
           Case{true, "GET", "/state", 200, R"({"backend":"http://b:1","dev":true,"last_bom":null,"last_query":null,"last_results":null})"},
           Case{false, "GET", "/state/", 404, R"({"error":"unknown endpoint: GET /state/"})"},
           Case{false, "GET", "/State", 404, R"({"error":"unknown endpoint: GET /State"})"},
           Case{false, "HEAD", "/", 404, R"({"error":"unknown endpoint: HEAD /"})"},
           Case{false, "PUT", "/console?q", 404, R"({"error":"unknown endpoint: PUT /console"})"},
           Case{false, "GET", "/search", 404, R"({"error":"unknown endpoint: GET /search"})"},
           Case{false, "GET", "/shutdown", 404, R"({"error":"unknown endpoint: GET /shutdown"})"},
           Case{false, "GET", "/%73tate", 404, R"({"error":"unknown endpoint: GET /%73tate"})"},
           Case{false, "GET", "/eval/pending", 404, R"({"error":"unknown endpoint: GET /eval/pending"})"},
           Case{false, "GET", "/eval/ev1", 404, R"({"error":"unknown endpoint: GET /eval/ev1"})"},
           Case{false, "POST", "/eval", 404, R"({"error":"unknown endpoint: POST /eval"})"},
           Case{false, "POST", "/eval/ev1/result", 404, R"({"error":"unknown endpoint: POST /eval/ev1/result"})"},
           Case{true, "GET", "/eval/pending", 200, "{}"},
           Case{true, "GET", "/eval/nothing-here", 200, R"({"done":false})"},
           Case{true, "POST", "/eval/", 404, R"({"error":"unknown endpoint: POST /eval/"})"},
           Case{false, "GET", "/\xff\xfe", 404, "{\"error\":\"unknown endpoint: GET /\xEF\xBF\xBD\xEF\xBF\xBD\"}"},
       }) {
    // A fresh Fixture for each case, so no state leaks from one case into the next.
    Fixture f(dev);
    auto answer = f.send(method, target);
    EXPECT_EQ(answer.status, status) << method << " " << target;
    EXPECT_EQ(*answer.body, body) << method << " " << target;
    // Even 404 answers carry the JSON type and no-cache.
    EXPECT_EQ(header(answer, "Content-Type"), "application/json") << target;
    EXPECT_EQ(header(answer, "Cache-Control"), "no-cache") << target;
  }
}

// The page is served at / and /index.html with no-cache; the icon may be cached for 86400 seconds,
// that is 24 × 3600, one day.
TEST(AppRoutes, ServesThePageAndTheIcon) {
  struct Case {
    const char* target;
    std::string body;
    const char* type;
    const char* cache;
  };
  // The ASSERT catches an empty read before the loop compares against it.
  const std::string icon = file_text(std::string(ORVANE_SOURCE_DIR) + "/src/app/icon.svg");
  ASSERT_NE(icon.find("<svg"), std::string::npos);
  for (const auto& c : {
           // A query string on the page's URL does not change what is served.
           Case{"/", std::string(app_page_html), "text/html; charset=utf-8", "no-cache"},
           Case{"/index.html?v=2", std::string(app_page_html), "text/html; charset=utf-8", "no-cache"},
           Case{"/favicon.svg", icon, "image/svg+xml", "max-age=86400"},
       }) {
    Fixture f;
    auto answer = f.send("GET", c.target);
    EXPECT_EQ(answer.status, 200u) << c.target;
    EXPECT_EQ(*answer.body, c.body) << c.target;
    EXPECT_EQ(header(answer, "Content-Type"), c.type) << c.target;
    EXPECT_EQ(header(answer, "Cache-Control"), c.cache) << c.target;
  }
}

// The proxy rebuilds the request rather than passing it on: limit falls back to 20 unless it is a
// non-negative integral number (7.0 becomes 7, 2.5 and -3 give 20, values past 32 bits pass
// unchanged), inStockOnly is true only for a JSON true, and the keyword goes on untrimmed but is
// refused when blank. A refusal never reaches the backend and leaves the stored search untouched.
TEST(SearchProxy, ForwardsTheNormalisedRequestOrRefusesIt) {
  struct Case {
    const char* name;
    std::string body;
    const char* posted;  // nullptr: nothing reaches the backend
    unsigned status;
    const char* answer;  // nullptr: the backend's answer
  };
  for (const auto& c : {
           Case{"all members", R"({"keyword":"LM317","limit":5,"inStockOnly":true})",
                R"({"action":"search","inStockOnly":true,"keyword":"LM317","limit":5})", 200, nullptr},
           Case{"defaults", R"({"keyword":"x"})", R"({"action":"search","inStockOnly":false,"keyword":"x","limit":20})", 200,
                nullptr},
           Case{"bad limit and flag types", R"({"keyword":" x ","limit":"5","inStockOnly":"true"})",
                R"({"action":"search","inStockOnly":false,"keyword":" x ","limit":20})", 200, nullptr},
           Case{"negative limit", R"({"keyword":"x","limit":-3,"inStockOnly":1})",
                R"({"action":"search","inStockOnly":false,"keyword":"x","limit":20})", 200, nullptr},
           Case{"fractional limit", R"({"keyword":"x","limit":2.5})",
                R"({"action":"search","inStockOnly":false,"keyword":"x","limit":20})", 200, nullptr},
           Case{"integral float limit", R"({"keyword":"x","limit":7.0})",
                R"({"action":"search","inStockOnly":false,"keyword":"x","limit":7})", 200, nullptr},
           Case{"limit past 32 bits goes on unchanged", R"({"keyword":"x","limit":4294967301})",
                R"({"action":"search","inStockOnly":false,"keyword":"x","limit":4294967301})", 200, nullptr},
           Case{"empty body", "", nullptr, 400, R"({"error":"keyword is required"})"},
           Case{"white space keyword", R"({"keyword":" \t\n "})", nullptr, 400, R"({"error":"keyword is required"})"},
           // The backend trims Unicode white space too: refuse here what it would refuse there.
           Case{"no-break space keyword", "{\"keyword\":\"\u00a0\u3000\"}", nullptr, 400,
                R"({"error":"keyword is required"})"},
           Case{"keyword not a string", R"({"keyword":42})", nullptr, 400, R"({"error":"keyword is required"})"},
           Case{"array body", R"(["keyword"])", nullptr, 400, R"({"error":"keyword is required"})"},
           Case{"invalid UTF-8", "{\"keyword\":\"\xc3\x28\"}", nullptr, 400, R"({"error":"read body: not valid UTF-8"})"},
           Case{"too deep", std::string(100000, '['), nullptr, 400,
                R"({"error":"parse JSON: nesting deeper than 256 levels"})"},
       }) {
    Fixture f;
    auto answer = f.send("POST", "/search", c.body);
    EXPECT_EQ(answer.status, c.status) << c.name;
    if (c.answer) {
      EXPECT_EQ(*answer.body, c.answer) << c.name;
    }
    if (c.posted) {
      ASSERT_EQ(f.posted.size(), 1u) << c.name;
      EXPECT_EQ(f.posted[0].url, "http://b:1/") << c.name;
      EXPECT_EQ(f.posted[0].body.dump(), c.posted) << c.name;
      // On success the backend's body is passed on as it came.
      EXPECT_EQ(*answer.body, f.post_reply->body) << c.name;
    } else {
      EXPECT_TRUE(f.posted.empty()) << c.name;
      // A refused search must not leave a last_query behind.
      EXPECT_EQ(f.state_json(), R"({"backend":"http://b:1","dev":false,"last_bom":null,"last_query":null,"last_results":null})")
          << c.name;
    }
  }
}

// Locale choices are normalised before forwarding: currency and site are upper-cased, language is
// lower-cased, and an empty string or null is left out entirely. Unknown values and non-string
// types are refused with 400 before the backend is asked.
TEST(LocaleProxy, SearchAndPartSendTheChosenLocaleOrRefuseIt) {
  struct Case {
    const char* name;
    const char* path;
    const char* body;
    const char* posted;  // nullptr: refused before the backend is asked
    const char* refusal;
  };
  for (const auto& c : {
           Case{"search in euros", "/search", R"({"keyword":"x","currency":"eur","site":"de"})",
                R"({"action":"search","currency":"EUR","inStockOnly":false,"keyword":"x","limit":20,"site":"DE"})", nullptr},
           Case{"part in another language", "/part", R"({"partNumber":"p","language":"FR","site":"FR"})",
                R"({"action":"part","language":"fr","partNumber":"p","site":"FR"})", nullptr},
           Case{"empty choices send nothing", "/search", R"({"keyword":"x","currency":"","site":null})",
                R"({"action":"search","inStockOnly":false,"keyword":"x","limit":20})", nullptr},
           Case{"unknown currency", "/search", R"({"keyword":"x","currency":"XYZ"})", nullptr,
                "unsupported currency 'XYZ'; DigiKey prices in USD, CAD"},
           Case{"unknown site", "/part", R"({"partNumber":"p","site":"ZZ"})", nullptr, "unsupported site 'ZZ'"},
           Case{"currency not a string", "/part", R"({"partNumber":"p","currency":["EUR"]})", nullptr,
                "currency must be a string"},
       }) {
    Fixture f;
    auto answer = f.send("POST", c.path, c.body);
    if (c.posted) {
      EXPECT_EQ(answer.status, 200u) << c.name;
      ASSERT_EQ(f.posted.size(), 1u) << c.name;
      EXPECT_EQ(f.posted[0].body.dump(), c.posted) << c.name;
    } else {
      EXPECT_EQ(answer.status, 400u) << c.name;
      EXPECT_TRUE(f.posted.empty()) << c.name;
      // Checked with starts_with because the refusal text goes on past the given prefix.
      EXPECT_TRUE(json::parse(*answer.body)["error"].get<std::string>().starts_with(c.refusal)) << *answer.body;
    }
  }
}

// The JSON reader's own message follows the "parse JSON: " prefix.
TEST(SearchProxy, ParseErrorsCarryTheReadersReason) {
  Fixture f;
  auto answer = f.send("POST", "/search", "{keyword:");
  EXPECT_EQ(answer.status, 400u);
  EXPECT_TRUE(json::parse(*answer.body)["error"].get<std::string>().starts_with("parse JSON: [json.exception.parse_error"))
      << *answer.body;
}

// Each case first makes a successful search for " old " and then scripts the next reply. Only an
// answer shaped like a search result replaces last_results; any other 200 JSON still updates
// last_query and is passed on re-serialised, so spaces around it go. A failed or unparseable
// answer becomes a 502 and leaves both stored values as they were.
TEST(SearchProxy, KeepsTheLastSuccessfulSearchOnly) {
  const char* result = R"({"components":[],"count":3,"exact_match":true,"query":"LM317"})";
  struct Case {
    const char* name;
    Result<HttpResponse> reply;
    unsigned status;
    std::string answer;
    std::string state;  // after: last_query, last_results
  };
  // State after the seeding search: the query is kept untrimmed, and the stored results lack
  // exact_match, which was null in the default reply, while the true exact_match in the first case
  // is kept.
  const std::string before = R"("last_query":" old ","last_results":{"components":[],"count":0,"query":"q"})";
  for (const auto& c : {
           Case{"a search result replaces both", HttpResponse{200, result}, 200, result,
                R"("last_query":" LM317 ","last_results":)" + std::string(result)},
           Case{"other JSON updates the query and keeps the results", HttpResponse{200, R"( {"odd": 1} )"}, 200,
                R"({"odd":1})", R"("last_query":" LM317 ","last_results":{"components":[],"count":0,"query":"q"})"},
           Case{"backend error text becomes a 502", HttpResponse{400, R"({"error":"keyword is required"})"}, 502,
                R"({"error":"keyword is required"})", before},
           Case{"transport failure", std::unexpected("Couldn't connect"), 502,
                R"({"error":"backend POST failed: Couldn't connect"})", before},
           Case{"non-JSON answer", HttpResponse{200, "oops"}, 502,
                R"({"error":"backend JSON parse failed: [json.exception.parse_error.101] parse error at line 1, )"
                R"(column 1: syntax error while parsing value - invalid literal; last read: 'o'"})",
                before},
           Case{"error that is not a string is just an answer", HttpResponse{200, R"({"error":5})"}, 200,
                R"({"error":5})", R"("last_query":" LM317 ","last_results":{"components":[],"count":0,"query":"q"})"},
       }) {
    Fixture f;
    // ASSERT ends the case if the seeding search fails, since every expectation depends on it.
    ASSERT_EQ(f.send("POST", "/search", R"({"keyword":" old "})").status, 200u);
    f.post_reply = c.reply;
    auto answer = f.send("POST", "/search", R"({"keyword":" LM317 "})");
    EXPECT_EQ(answer.status, c.status) << c.name;
    EXPECT_EQ(*answer.body, c.answer) << c.name;
    EXPECT_EQ(f.state_json(), R"({"backend":"http://b:1","dev":false,"last_bom":null,)" + c.state + "}") << c.name;
  }
}

// The part route forwards only partNumber, untrimmed, drops other members such as keyword, and
// changes no stored state.
TEST(PartProxy, ForwardsThePartNumberAndChangesNoState) {
  Fixture f;
  auto answer = f.send("POST", "/part", R"({"partNumber":" 296-1-ND ","keyword":"ignored"})");
  EXPECT_EQ(answer.status, 200u);
  ASSERT_EQ(f.posted.size(), 1u);
  EXPECT_EQ(f.posted[0].body.dump(), R"({"action":"part","partNumber":" 296-1-ND "})");
  EXPECT_EQ(f.state_json(), R"({"backend":"http://b:1","dev":false,"last_bom":null,"last_query":null,"last_results":null})");

  // An empty body, a blank partNumber and a non-string one all get the same refusal.
  for (std::string body : {"", R"({"partNumber":"  "})", R"({"partNumber":1})"}) {
    auto refused = f.send("POST", "/part", body);
    EXPECT_EQ(refused.status, 400u) << body;
    EXPECT_EQ(*refused.body, R"({"error":"partNumber is required"})") << body;
  }
  // A backend error body for a part lookup reaches the page as sent.
  f.post_reply = HttpResponse{400, R"({"error":"no such part"})"};
  EXPECT_EQ(*f.send("POST", "/part", R"({"partNumber":"x"})").body, R"({"error":"no such part"})");
}

// Of the backend's headers only Age and Cache-Status are copied to the answer; Server and any
// others are dropped.
TEST(SearchProxy, PassesOnWhetherTheAnswerIsAnExpiredCopy) {
  Fixture f;
  const std::string stale = R"(orvane-digikey; hit; fwd=stale; detail="DigiKey rate limit")";
  // Edits the default POST reply in place, so both routes below get these headers.
  f.post_reply->headers = {{"Server", "libmicrohttpd"}, {"Age", "720"}, {"Cache-Status", stale}, {"X-Other", "1"}};
  for (const char* route : {"/search", "/part"}) {
    // The body carries both keyword and partNumber so one body satisfies both routes.
    auto answer = f.send("POST", route, R"({"keyword":"q","partNumber":"q"})");
    EXPECT_EQ(answer.status, 200u) << route;
    EXPECT_EQ(header(answer, "Age"), "720") << route;
    EXPECT_EQ(header(answer, "Cache-Status"), stale) << route;
    EXPECT_EQ(header(answer, "X-Other"), "(none)") << route;
    EXPECT_EQ(header(answer, "Server"), "(none)") << route;
  }
}

// The health URL is the backend string with "/health" appended as it stands, giving a double slash
// here; any backend HTTP answer is passed on as 200, and only a transport failure becomes a 502
// that names the backend.
TEST(HealthProxy, PassesTheAnswerOnOrNamesTheBackend) {
  Fixture f(false, "http://b:1/");
  // A service without credentials answers its health with 500; the app passes it on as 200.
  f.get_reply = HttpResponse{500, R"({"configured":false})"};
  auto answer = f.send("GET", "/backend-health");
  EXPECT_EQ(answer.status, 200u);
  EXPECT_EQ(*answer.body, R"({"configured":false})");
  EXPECT_EQ(f.got, std::vector<std::string>{"http://b:1//health"});

  f.get_reply = std::unexpected("timed out");
  answer = f.send("GET", "/backend-health");
  EXPECT_EQ(answer.status, 502u);
  EXPECT_EQ(*answer.body, R"({"backend":"http://b:1/","error":"backend GET failed: timed out"})");
}

// The console keeps at most CONSOLE_CAPACITY messages, dropping the oldest first, and stores any
// JSON value as sent, including an empty body as null. A body that does not parse is refused with
// 400 and not stored; DELETE clears the list.
TEST(ConsoleChannel, KeepsTheNewest500MessagesAsSent) {
  Fixture f;
  // 502 posts are two more than capacity, so messages 0 and 1 are dropped and the list starts at n
  // = 2.
  for (int i = 0; i < 502; ++i) ASSERT_EQ(f.send("POST", "/console", json{{"n", i}}.dump()).status, 200u);
  auto messages = json::parse(*f.send("GET", "/console").body)["messages"];
  ASSERT_EQ(messages.size(), CONSOLE_CAPACITY);
  EXPECT_EQ(messages.front(), json({{"n", 2}}));
  EXPECT_EQ(messages.back(), json({{"n", 501}}));

  EXPECT_EQ(*f.send("DELETE", "/console").body, R"({"ok":true})");
  for (std::string body : {"", "7", R"("text")", R"({"ts":1,"message":"m","level":"log"})"})
    EXPECT_EQ(*f.send("POST", "/console", body).body, R"({"ok":true})") << body;
  EXPECT_EQ(*f.send("GET", "/console").body,
            R"({"messages":[null,7,"text",{"level":"log","message":"m","ts":1}]})");

  // After the refused post the count is still the four stored above.
  auto bad = f.send("POST", "/console", "{");
  EXPECT_EQ(bad.status, 400u);
  EXPECT_EQ(json::parse(*f.send("GET", "/console").body)["messages"].size(), 4u);

  f.send("DELETE", "/console");
  EXPECT_EQ(*f.send("GET", "/console").body, R"({"messages":[]})");
}

// An eval needs a non-empty string code, though a single space is accepted. GET /eval/pending
// hands the waiting eval out once; after two posts only the second is handed out, and the first is
// never answered. Results posted to /eval/<id>/result can be read any number of times and a later
// post replaces them.
TEST(EvalChannel, HandsEachEvalOutOnceAndKeepsResults) {
  Fixture f(true);
  for (std::string body : {R"({"code":""})", R"({"other":1})", R"({"code":5})", "", "[]"}) {
    auto refused = f.send("POST", "/eval", body);
    EXPECT_EQ(refused.status, 400u) << body;
    EXPECT_EQ(*refused.body, R"({"error":"code is required"})") << body;
  }
  EXPECT_EQ(*f.send("GET", "/eval/pending").body, "{}");

  auto first = json::parse(*f.send("POST", "/eval", R"({"code":"return 1"})").body)["id"].get<std::string>();
  auto second = json::parse(*f.send("POST", "/eval", R"({"code":" "})").body)["id"].get<std::string>();
  // Ids are "ev" followed by 19 digits, matching the nanosecond form in EvalId.
  EXPECT_TRUE(std::regex_match(second, std::regex("ev[1-9][0-9]{18}"))) << second;
  EXPECT_EQ(*f.send("GET", "/eval/pending").body, R"({"code":" ","id":")" + second + "\"}");
  EXPECT_EQ(*f.send("GET", "/eval/pending").body, "{}");
  // The first eval was never handed out, so it has no result yet.
  EXPECT_EQ(*f.send("GET", "/eval/" + first).body, R"({"done":false})");

  EXPECT_EQ(*f.send("POST", "/eval/" + second + "/result", R"({"result":{"a":[1,2]}})").body, R"({"ok":true})");
  for (int i = 0; i < 2; ++i)
    EXPECT_EQ(*f.send("GET", "/eval/" + second).body, R"({"done":true,"result":{"a":[1,2]}})");

  struct Case {
    const char* post_path;
    std::string body;
    const char* get_path;
    const char* answer;
  };
  for (const auto& c : {
           // A missing body, or one without a result member, records a null result and still
           // answers ok.
           Case{"/eval/x/result", "", "/eval/x", R"({"done":true,"result":null})"},
           Case{"/eval//eval/y/result/result", R"([1])", "/eval//eval//eval/y", R"({"done":true,"result":null})"},
           Case{"/eval/z/result", R"({"result":false})", "/eval/z", R"({"done":true,"result":false})"},
           Case{"/eval/z/result", R"({"result":"again"})", "/eval/z", R"({"done":true,"result":"again"})"},
       }) {
    EXPECT_EQ(*f.send("POST", c.post_path, c.body).body, R"({"ok":true})") << c.post_path;
    EXPECT_EQ(*f.send("GET", c.get_path).body, c.answer) << c.get_path;
  }
  // A result body that is not JSON is refused with 400 and records nothing for that id.
  EXPECT_EQ(f.send("POST", "/eval/w/result", "nope").status, 400u);
  EXPECT_EQ(*f.send("GET", "/eval/w").body, R"({"done":false})");
}

// Ids are "ev" plus nanoseconds since 1970; a time before 1970 gives "ev0" rather than a negative
// number.
TEST(EvalId, IsNanosecondsSince1970AndZeroBefore) {
  using namespace std::chrono;
  EXPECT_EQ(eval_id(system_clock::time_point(nanoseconds(1700000000123456789))), "ev1700000000123456789");
  EXPECT_EQ(eval_id(system_clock::time_point(nanoseconds(-5))), "ev0");
}

// The shutdown body is ignored even when it is not JSON; the tab is removed once before the
// answer, and only the shutdown answer asks the server to stop.
TEST(Shutdown, RemovesTheTabThenAnswersAndStops) {
  Fixture f;
  auto answer = f.send("POST", "/shutdown", "ignored {");
  EXPECT_EQ(answer.status, 200u);
  EXPECT_EQ(*answer.body, R"({"ok":true,"shutdown":true})");
  EXPECT_TRUE(answer.stop_after_sending);
  EXPECT_EQ(f.tabs_removed, 1);
  EXPECT_FALSE(f.send("GET", "/state").stop_after_sending);
}

// A request with no Origin passes; otherwise the Origin must equal an allowed one exactly in
// scheme, host and port with no path, compared without regard to case in both header name and
// value. "null", an empty value or a second Origin header is refused. A refusal is a 403 with no
// side effect: no tab removed, nothing posted, and no console message or eval queued.
TEST(OriginCheck, RefusesOtherSitesAndChangesNothing) {
  struct Case {
    std::vector<HttpHeader> headers;
    bool allowed;
  };
  for (const auto& [headers, allowed] : std::vector<Case>{
           {{}, true},
           {{{"Origin", "http://127.0.0.1:8891"}}, true},
           {{{"origin", "HTTP://LOCALHOST:8891"}}, true},
           {{{"Origin", "http://127.0.0.1:8892"}}, false},
           {{{"Origin", "http://127.0.0.1:8891/x"}}, false},
           {{{"Origin", "https://127.0.0.1:8891"}}, false},
           {{{"Origin", "null"}}, false},
           {{{"Origin", ""}}, false},
           {{{"Origin", "http://evil.example"}}, false},
           {{{"Origin", "http://localhost:8891"}, {"Origin", "http://evil.example"}}, false},
       }) {
    Fixture f(true);
    // The body satisfies the eval and search routes alike, so each allowed request answers 200.
    for (const char* target : {"/shutdown", "/console", "/eval", "/search"}) {
      auto answer = f.send("POST", target, R"({"code":"1","keyword":"k"})", headers);
      std::string where = target + (headers.empty() ? std::string(" (no Origin)") : " from " + headers.back().value);
      if (allowed) {
        EXPECT_EQ(answer.status, 200u) << where;
      } else {
        EXPECT_EQ(answer.status, 403u) << where;
        EXPECT_EQ(*answer.body, R"({"error":"cross-origin request refused"})") << where;
        EXPECT_FALSE(answer.stop_after_sending) << where;
      }
    }
    if (!allowed) {
      EXPECT_EQ(f.tabs_removed, 0);
      EXPECT_TRUE(f.posted.empty());
      EXPECT_EQ(*f.send("GET", "/console").body, R"({"messages":[]})");
      EXPECT_EQ(*f.send("GET", "/eval/pending").body, "{}");
    }
  }
}

// The loopback and localhost origins on the port always come first; a proxy URL adds its origin
// with the host lower-cased, the scheme's default port and any credentials, path or query dropped.
// A duplicate of a loopback origin is kept, and an unparseable or empty URL adds nothing.
TEST(AllowedOrigins, AddTheProxyOrigin) {
  struct Case {
    const char* url;
    std::vector<std::string> origins;
  };
  for (const auto& [url, origins] : std::vector<Case>{
           {"http://127.0.0.1:9/", {"http://127.0.0.1:9", "http://localhost:9", "http://127.0.0.1:9"}},
           {"https://9-ws.Example.dev:443/proxy/9/", {"http://127.0.0.1:9", "http://localhost:9", "https://9-ws.example.dev"}},
           {"http://u:p@host:8080?x", {"http://127.0.0.1:9", "http://localhost:9", "http://host:8080"}},
           {"http://[::1]:80/", {"http://127.0.0.1:9", "http://localhost:9", "http://[::1]"}},
           {"not a url", {"http://127.0.0.1:9", "http://localhost:9"}},
           {"", {"http://127.0.0.1:9", "http://localhost:9"}},
       })
    EXPECT_EQ(allowed_origins(9, url), origins) << url;
}

// The Host must match an allowed name exactly, ignoring case; a loopback name without the app's
// port, a rebound name, a second Host header or a missing one is refused with 403. The proxy host
// is allowed only without a port.
TEST(HostCheck, AnswersOnlyItsOwnNames) {
  struct Case {
    std::vector<HttpHeader> headers;
    bool allowed;
  };
  for (const auto& [headers, allowed] : std::vector<Case>{
           {{{"Host", "127.0.0.1:8891"}}, true},
           {{{"Host", "localhost:8891"}}, true},
           {{{"host", "LocalHost:8891"}}, true},
           {{{"Host", "9-ws.example.dev"}}, true},  // the proxy's host
           {{}, false},
           {{{"Host", ""}}, false},
           {{{"Host", "127.0.0.1"}}, false},
           {{{"Host", "localhost"}}, false},
           {{{"Host", "127.0.0.1:8892"}}, false},
           {{{"Host", "evil.example:8891"}}, false},       // a name rebound to 127.0.0.1
           {{{"Host", "127.0.0.1.nip.io:8891"}}, false},
           {{{"Host", "127.0.0.1:8891"}, {"Host", "evil.example:8891"}}, false},
           {{{"Host", "9-ws.example.dev:8891"}}, false},
       }) {
    Fixture f(true);
    // Added without a port, as allowed_hosts adds a proxy host.
    f.app.hosts.push_back("9-ws.example.dev");
    std::string where = headers.empty() ? std::string("(no Host)") : headers.back().value;
    // Queues an eval first so the checks below can show that a refused GET /eval/pending did not
    // take it.
    ASSERT_EQ(f.send("POST", "/eval", R"({"code":"1"})").status, 200u);
    for (auto [method, target] : std::vector<std::pair<const char*, const char*>>{
             {"GET", "/"}, {"GET", "/favicon.svg"}, {"GET", "/state"}, {"GET", "/console"}, {"GET", "/eval/pending"},
             {"GET", "/backend-health"}, {"POST", "/search"}, {"POST", "/console"}, {"POST", "/shutdown"}}) {
      // send_as_is, so a case with no Host header really sends none.
      auto answer = f.send_as_is(method, target, R"({"keyword":"k"})", headers);
      if (allowed) {
        EXPECT_NE(answer.status, 403u) << where << " " << target;
      } else {
        EXPECT_EQ(answer.status, 403u) << where << " " << target;
        EXPECT_EQ(*answer.body, R"({"error":"host not allowed"})") << where << " " << target;
        EXPECT_FALSE(answer.stop_after_sending) << where;
      }
    }
    if (!allowed) {
      EXPECT_EQ(f.tabs_removed, 0) << where;
      EXPECT_TRUE(f.posted.empty()) << where;
      EXPECT_TRUE(f.got.empty()) << where;
      EXPECT_EQ(*f.send("GET", "/console").body, R"({"messages":[]})") << where;
      EXPECT_NE(*f.send("GET", "/eval/pending").body, "{}") << where;  // still waiting for the page
    }
  }
}

TEST(CrossSiteCheck, OnlyThePageAndItsIconMayBeOpenedFromAnotherSite) {
  struct Case {
    const char* method;
    const char* target;
    unsigned status;  // with Sec-Fetch-Site: cross-site or same-site
  };
  for (auto [method, target, status] : {
           Case{"GET", "/", 200},
           {"GET", "/?from=elsewhere", 200},
           {"GET", "/favicon.svg", 200},
           {"GET", "/index.html", 403},
           {"GET", "/state", 403},
           {"GET", "/console", 403},
           {"GET", "/backend-health", 403},
           {"GET", "/eval/pending", 403},
           {"GET", "/eval/ev1", 403},
           {"GET", "/nowhere", 403},
           {"HEAD", "/", 403},
           {"POST", "/", 403},
           {"POST", "/search", 403},
           {"POST", "/part", 403},
           {"POST", "/console", 403},
           {"POST", "/eval", 403},
           {"POST", "/shutdown", 403},
           {"DELETE", "/console", 403},
       }) {
    Fixture f(true);
    // Queued so the loop below can show that refused requests leave it pending.
    ASSERT_EQ(f.send("POST", "/eval", R"({"code":"1"})").status, 200u);
    // Another local dev server on another port is same-site, and could take the pending eval as well.
    struct Refused {
      const char* value;
      const char* error;
    };
    for (auto [value, error] : {Refused{"cross-site", R"({"error":"cross-site request refused"})"},
                                {"Cross-Site", R"({"error":"cross-site request refused"})"},
                                {"same-site", R"({"error":"same-site request refused"})"},
                                {"SAME-SITE", R"({"error":"same-site request refused"})"}}) {
      auto answer = f.send(method, target, R"({"keyword":"k","partNumber":"p","code":"1"})", {{"Sec-Fetch-Site", value}});
      EXPECT_EQ(answer.status, status) << method << " " << target << " " << value;
      if (status == 403) {
        EXPECT_EQ(*answer.body, error) << target;
      }
    }
    EXPECT_EQ(f.tabs_removed, 0) << target;
    EXPECT_TRUE(f.posted.empty()) << target;
    EXPECT_TRUE(f.got.empty()) << target;
    EXPECT_NE(*f.send("GET", "/eval/pending").body, "{}") << target;  // the page still gets its eval

    // The page's own requests, a typed URL and curl (no such header) all pass.
    for (const char* value : {"same-origin", "none"}) {
      // A fresh Fixture for each value, so the shutdown or eval requests of one value cannot
      // change what the next one sees.
      Fixture g(true);
      auto answer = g.send(method, target, R"({"keyword":"k","partNumber":"p","code":"1"})", {{"Sec-Fetch-Site", value}});
      EXPECT_NE(answer.status, 403u) << method << " " << target << " " << value;
    }
  }
}

// Loopback and localhost on the port come first; a proxy URL adds its host:port with the host
// lower-cased and the default port and credentials dropped. Unlike allowed_origins, a host already
// listed is not added twice, and no URL or an unparseable one adds nothing.
TEST(AllowedHosts, AddTheProxyHost) {
  struct Case {
    std::optional<std::string> url;
    std::vector<std::string> hosts;
  };
  for (const auto& [url, hosts] : std::vector<Case>{
           {std::nullopt, {"127.0.0.1:9", "localhost:9"}},
           {"http://127.0.0.1:9/", {"127.0.0.1:9", "localhost:9"}},
           {"https://9-ws.Example.dev:443/proxy/9/", {"127.0.0.1:9", "localhost:9", "9-ws.example.dev"}},
           {"http://u:p@host:8080?x", {"127.0.0.1:9", "localhost:9", "host:8080"}},
           {"not a url", {"127.0.0.1:9", "localhost:9"}},
       })
    EXPECT_EQ(allowed_hosts(9, url), hosts) << url.value_or("(none)");
}
