/*
 * Drives keyword_search, part_lookup, part_offer_lookup and test_query through a DigikeyClient
 * whose send goes to a ScriptedDigikey. A test scripts replies per endpoint with always, once or
 * forget, then reads the recorded requests from sent, as endpoint and request pairs, or by
 * endpoint through requests(). Cases needing an empty token cache or an untouched script build a
 * fresh ScriptedDigikey and client each. The checks cover the exact body, path, headers and
 * timeouts sent, token reuse, answers of odd shape, error text with status and outage, the
 * not-found rule, secret masking and locale handling.
 */
#include "digikey/requests.h"

#include <gtest/gtest.h>

#include <fstream>

#include "base/outside_text.h"
#include "digikey/normalize.h"
#include "digikey/scripted_digikey.h"

using nlohmann::json;

// Readable failures; the same inline definition in every test file that compares packagings.
inline void PrintTo(const Packaging& p, std::ostream* os) { *os << to_json(p).dump(); }

namespace {

// The client id every client here carries; it comes back in the X-DIGIKEY-Client-Id header.
const std::string ID = "client-id";
// Long and distinctive, so searching an error message for it, or for its first letters "top",
// finds only a leak.
const std::string SECRET = "top-secret-value";

// Each test gets its own ScriptedDigikey and a client wired to it; the token cache lives in
// client.token, so nothing carries over between tests.
class Requests : public ::testing::Test {
 protected:
  ScriptedDigikey digikey;
  // No timeout is set, so the client's default applies; the header test expects 30 seconds for
  // both timeouts.
  DigikeyClient client{.credentials = {ID, SECRET},
                       .origin = std::string(ScriptedDigikey::ORIGIN),
                       .send = digikey.send()};

  // The error text, or a marker when there is none, so failures print readably.
  template <class T>
  static std::string error_of(const DigikeyResult<T>& result) {
    // The result is tested first because error() may only be read on a failed result.
    return result ? "(no error)" : result.error().message;
  }
};

json fixture(const std::string& name) {
  // Fixtures come from the source tree; a missing or malformed file makes json::parse throw, which
  // fails the test.
  std::ifstream in(std::string(ORVANE_SOURCE_DIR) + "/tests/fixtures/digikey/" + name);
  return json::parse(in);
}

std::vector<std::string> mpns(const SearchResult& result) {
  std::vector<std::string> out;
  for (const auto& c : result.components) out.push_back(c.mpn);
  return out;
}

// The path of a request URL below DigiKey's origin.
std::string path_of(const HttpRequest& request) {
  // Cuts the scripted origin off the front, e.g. ORIGIN + "/products/v4/search/keyword" gives
  // "/products/v4/search/keyword".
  return request.url.substr(std::string(ScriptedDigikey::ORIGIN).size());
}

}  // namespace

// Lets gtest print a DigikeyError in full when two compare unequal: status or "none", message,
// outage as its number and Retry-After in seconds.
void PrintTo(const DigikeyError& e, std::ostream* os) {
  *os << "{status " << (e.status ? std::to_string(*e.status) : "none") << ", \"" << e.message << "\", outage "
      << static_cast<int>(e.outage) << ", retry after "
      << (e.retry_after ? std::to_string(e.retry_after->count()) : "none") << "}";
}

// Pins the exact body text of keyword searches: members sorted by key, no white space, the keyword
// trimmed and the limit clamped.
TEST_F(Requests, KeywordSearchBodyIsCompactWithSortedMembers) {
  struct Case {
    std::string keyword;
    uint32_t limit;
    bool in_stock;
    std::string body;
  };
  for (const auto& [keyword, limit, in_stock, body] : {
           // The in-stock filter sorts ahead of Keywords, and the keyword's surrounding spaces are
           // gone.
           Case{"  LM317 ", 10, true,
                R"({"FilterOptionsRequest":{"SearchOptions":["InStock"]},"Keywords":"LM317","Limit":10,"Offset":0})"},
           {"LM317", 10, false, R"({"Keywords":"LM317","Limit":10,"Offset":0})"},
           {"LM317", 0, false, R"({"Keywords":"LM317","Limit":1,"Offset":0})"},
           {"LM317", 1, false, R"({"Keywords":"LM317","Limit":1,"Offset":0})"},
           {"LM317", 50, false, R"({"Keywords":"LM317","Limit":50,"Offset":0})"},
           {"LM317", 51, false, R"({"Keywords":"LM317","Limit":50,"Offset":0})"},
           {"LM317", 4294967295u, false, R"({"Keywords":"LM317","Limit":50,"Offset":0})"},
           {"\xc2\xa0" "0.1 \xc2\xb5" "F\t", 5, false, "{\"Keywords\":\"0.1 \xc2\xb5" "F\",\"Limit\":5,\"Offset\":0}"},
       }) {
    SCOPED_TRACE(body);
    // The token stays cached in client across rows, so each row adds only its search request.
    digikey.sent.clear();
    auto result = keyword_search(client, keyword, limit, in_stock);
    ASSERT_TRUE(result) << error_of(result);
    auto sent = digikey.requests("search");
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].method, "POST");
    EXPECT_EQ(sent[0].body, body);
    EXPECT_EQ(path_of(sent[0]), "/products/v4/search/keyword");
    // The reported query is the trimmed keyword exactly as sent; in the last row the leading
    // \xc2\xa0 and the trailing tab are trimmed while the inner bytes stay.
    EXPECT_EQ(result->query, json::parse(body)["Keywords"]);
    EXPECT_FALSE(result->exact_match);
  }
}

// The count is DigiKey's ProductsCount, not the number of products returned.
TEST_F(Requests, KeywordSearchNormalisesEveryProductAndKeepsDigiKeysCount) {
  json page = fixture("search_products.json");
  page["Products"] = json::array({page["Products"][0], page["Products"][1]});
  page["ProductsCount"] = 4;
  digikey.always("search", HttpResponse{200, page.dump()});
  auto result = keyword_search(client, "lm317", 2, false);
  ASSERT_TRUE(result) << error_of(result);
  EXPECT_EQ(mpns(*result), (std::vector<std::string>{"LM317T/NOPB", "LM317TG"}));
  EXPECT_EQ(result->count, 4u);  // all matches, beyond the page
  EXPECT_EQ(result->components[0].stock_text, "6,834 In Stock");

  // Every element goes through normalisation in order, none is dropped, not even a non-object.
  for (const char* name : {"search_products.json", "tricky_products.json"}) {
    SCOPED_TRACE(name);
    const json answer = fixture(name);
    digikey.always("search", HttpResponse{200, answer.dump()});
    auto all = keyword_search(client, "x", 50, false);
    ASSERT_TRUE(all) << error_of(all);
    ASSERT_EQ(all->components.size(), answer["Products"].size());
    for (size_t i = 0; i < answer["Products"].size(); ++i)
      EXPECT_EQ(all->components[i], normalize_product(answer["Products"][i])) << i;
  }
  // The script still answers with tricky_products.json, whose last element is expected to
  // normalise exactly as the string "not a product" does.
  EXPECT_EQ(keyword_search(client, "x", 50, false)->components.back(), normalize_product("not a product"));
}

// Checks the seven product-request headers, in order and with the default US, en, USD locale, on
// one POST and one GET that share a token.
TEST_F(Requests, ProductRequestsCarryTheSevenHeadersInOrder) {
  ASSERT_TRUE(keyword_search(client, "LM317", 1, false));
  ASSERT_TRUE(part_lookup(client, "LM317TG"));
  // The search fetches token-1 and the details request reuses it, so three calls in all.
  ASSERT_EQ(digikey.sent.size(), 3u);  // token, search, details: the token is reused
  EXPECT_EQ(digikey.sent[0].first, "token");
  const std::vector<std::pair<std::string, std::string>> expected = {
      {"Content-Type", "application/json"},
      {"Accept", "application/json"},
      {"Authorization", "Bearer token-1"},
      {"X-DIGIKEY-Client-Id", "client-id"},
      {"X-DIGIKEY-Locale-Site", "US"},
      {"X-DIGIKEY-Locale-Language", "en"},
      {"X-DIGIKEY-Locale-Currency", "USD"},
  };
  // sent[1] is the search and sent[2] the product-details request.
  for (int i : {1, 2}) {
    const HttpRequest& sent = digikey.sent[i].second;
    std::vector<std::pair<std::string, std::string>> headers;
    for (const auto& header : sent.headers) headers.emplace_back(header.name, header.value);
    EXPECT_EQ(headers, expected) << sent.method;
    EXPECT_EQ(sent.timeout, std::chrono::seconds(30));
    EXPECT_EQ(sent.connect_timeout, std::chrono::seconds(30));
  }
  // part_lookup passes no body, so nothing is dumped for this GET.
  EXPECT_EQ(digikey.sent[2].second.method, "GET");
  EXPECT_EQ(digikey.sent[2].second.body, "");
}

TEST_F(Requests, TokenReusedWithinItsLifetimeAndRefetchedAfter) {
  for (int i = 0; i < 3; ++i) ASSERT_TRUE(keyword_search(client, "LM317", 1, false));
  EXPECT_EQ(digikey.requests("token").size(), 1u);

  // A 401 from a product request does not discard the token.
  digikey.once("search", HttpResponse{401, R"({"detail":"Bearer token is expired"})"});
  EXPECT_FALSE(keyword_search(client, "LM317", 1, false));
  // The next search succeeds on the cached token, with still only one token request.
  ASSERT_TRUE(keyword_search(client, "LM317", 1, false));
  EXPECT_EQ(digikey.requests("token").size(), 1u);

  // expires_in 1 gives a lifetime of 0: every request fetches a token.
  ScriptedDigikey script;
  // Every search fetches its own token, and the script numbers them token-1 to token-3.
  script.expires_in = 1;
  DigikeyClient eager{.credentials = client.credentials, .origin = client.origin, .send = script.send()};
  for (int i = 0; i < 3; ++i) ASSERT_TRUE(keyword_search(eager, "LM317", 1, false));
  EXPECT_EQ(script.requests("token").size(), 3u);
  auto searches = script.requests("search");
  ASSERT_EQ(searches.size(), 3u);
  // headers[2] is Authorization by the fixed header order; the third search carries the third
  // token.
  EXPECT_EQ(searches[2].headers[2].value, "Bearer token-3");
}

// Answers of odd shape are not errors: count comes only from a non-negative integer ProductsCount,
// components only from an array Products, and non-object elements still count.
TEST_F(Requests, AnswerShapes) {
  struct Case {
    const char* name;
    std::string body;
    uint64_t count;
    size_t components;
  };
  for (const auto& [name, body, count, components] : {
           // E.g. ProductsCount "7" or -7 gives 0, a Products object gives no components, and [1,
           // 2] as the whole answer gives 0 and 0.
           Case{"no Products", R"({"ProductsCount": 7})", 7, 0},
           {"no ProductsCount", R"({"Products": [{}, {}]})", 0, 2},
           {"count not an integer", R"({"Products": [], "ProductsCount": "7"})", 0, 0},
           {"negative count", R"({"Products": [], "ProductsCount": -7})", 0, 0},
           {"Products not an array", R"({"Products": {"a": 1}, "ProductsCount": 1})", 1, 0},
           {"not an object", "[1, 2]", 0, 0},
           {"non-objects are kept as defaults", R"({"Products": ["x", null, 5]})", 0, 3},
       }) {
    SCOPED_TRACE(name);
    digikey.always("search", HttpResponse{200, body});
    auto result = keyword_search(client, "x", 5, false);
    ASSERT_TRUE(result) << error_of(result);
    EXPECT_EQ(result->count, count);
    EXPECT_EQ(result->components.size(), components);
  }
}

TEST_F(Requests, TestQueryReturnsDigiKeysCount) {
  digikey.always("search", HttpResponse{200, R"({"Products": [], "ProductsCount": 12345})"});
  EXPECT_EQ(test_query(client), 12345u);
  EXPECT_EQ(digikey.requests("search")[0].body, R"({"Keywords":"resistor","Limit":1,"Offset":0})");
  // A page with no ProductsCount gives 0 rather than the number of products listed.
  digikey.always("search", HttpResponse{200, R"({"Products": [{}]})"});
  EXPECT_EQ(test_query(client), 0u);
  // An empty client id fails with the credentials message before send_product_request, which does
  // not check credentials.
  DigikeyClient bare{.credentials = {"", SECRET}, .origin = client.origin, .send = digikey.send()};
  EXPECT_EQ(error_of(test_query(bare)), "DIGIKEY_CLIENT_ID and DIGIKEY_CLIENT_SECRET must be set");
}

// Every failure is compared whole: message, status, outage and Retry-After.
TEST_F(Requests, ErrorsCarryTheTextAndDigiKeysStatus) {
  struct Case {
    const char* name;
    const char* endpoint;
    ScriptedDigikey::Reply reply;
    DigikeyError error;
  };
  // nlohmann::json's own parse-error text, passed on inside the message.
  const std::string parse_error =
      "[json.exception.parse_error.101] parse error at line 1, column 1: syntax error while parsing value - "
      "invalid literal; last read: '<'";
  // R is what outside_text leaves for a removed control sequence or a bad byte (compare the \xff
  // test below); ellipsis ends a cut text.
  const std::string R = "\xEF\xBF\xBD", ellipsis = "\xE2\x80\xA6";
  for (const auto& [name, endpoint, reply, error] : {
           // Statuses of 500 and up are server outages and 4xx ones none; a 429 becomes the
           // rate-limit error with its 7 s Retry-After; an unparsable 200 has no status; transport
           // errors class as unreachable or timeout by their text; token failures keep their own
           // prefix and status.
           Case{"error status", "search", HttpResponse{500, "boom"},
                {500, "DigiKey API 500: boom", DigikeyOutage::server_error}},
           {"rate limited", "search", HttpResponse{429, R"({"detail":"slow down"})", {{"Retry-After", "7"}}},
            {429, "DigiKey rate limit reached; retry after 7 s", DigikeyOutage::rate_limit, std::chrono::seconds(7)}},
           {"client error", "search", HttpResponse{400, "no"}, {400, "DigiKey API 400: no"}},
           {"legacy shape", "search", HttpResponse{401, R"({"ErrorMessage":"Invalid clientId"})"},
            {401, R"(DigiKey API 401: {"ErrorMessage":"Invalid clientId"})"}},
           {"not JSON", "search", HttpResponse{200, "<html>"}, {std::nullopt, "DigiKey API JSON parse failed: " + parse_error}},
           {"empty body", "search", HttpResponse{200, ""},
            {std::nullopt,
             "DigiKey API JSON parse failed: [json.exception.parse_error.101] parse error at line 1, column 1: "
             "syntax error while parsing value - unexpected end of input; expected '[', '{', or a literal"}},
           {"dropped", "search", std::unexpected("Empty reply from server"),
            {std::nullopt, "DigiKey API request failed: Empty reply from server", DigikeyOutage::unreachable}},
           {"timed out", "search", std::unexpected("Operation timed out after 30000 milliseconds"),
            {std::nullopt, "DigiKey API request failed: Operation timed out after 30000 milliseconds",
             DigikeyOutage::timeout}},
           {"token failure passed on unchanged", "token", HttpResponse{401, "B"},
            {401, "OAuth token request failed: HTTP 401: B"}},
           // Texts from outside are cut and made inert.
           {"valid JSON, then a NUL byte", "search", HttpResponse{200, std::string("{}\0junk", 7)},
            {std::nullopt, "DigiKey API JSON parse failed: NUL byte at offset 2"}},
           {"long error body", "search", HttpResponse{500, std::string(100000, 'x')},
            {500, "DigiKey API 500: " + std::string(OUTSIDE_TEXT_MAX, 'x') + ellipsis, DigikeyOutage::server_error}},
           {"terminal sequences and a forged line", "search",
            HttpResponse{500, "\x1b]0;owned\x07gone\r\nOK: 4 components"},
            {500, "DigiKey API 500: " + R + "gone  OK: 4 components", DigikeyOutage::server_error}},
           {"the same from the token endpoint", "token", HttpResponse{401, "\x1b[2J\x1b]52;c;ZXZpbA==\x07no\n"},
            {401, "OAuth token request failed: HTTP 401: " + R + R + "no "}},
           {"a transport error", "search", std::unexpected("reset\x1b[2J by peer"),
            {std::nullopt, "DigiKey API request failed: reset" + R + " by peer", DigikeyOutage::unreachable}},
           {"a transport error of the token request", "token", std::unexpected("reset\x1b[2J by peer"),
            {std::nullopt, "OAuth token request failed: reset" + R + " by peer", DigikeyOutage::unreachable}},
           {"token endpoint down", "token", HttpResponse{503, "B"},
            {503, "OAuth token request failed: HTTP 503: B", DigikeyOutage::server_error}},
           {"token endpoint unreachable", "token", std::unexpected("Could not resolve host"),
            {std::nullopt, "OAuth token request failed: Could not resolve host", DigikeyOutage::unreachable}},
       }) {
    SCOPED_TRACE(name);
    // A fresh script and client per row, so the token is fetched anew and the token endpoint's
    // reply takes effect.
    ScriptedDigikey script;
    script.always(endpoint, reply);
    DigikeyClient fresh{.credentials = client.credentials, .origin = client.origin, .send = script.send()};
    auto result = keyword_search(fresh, "LM317", 5, false);
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error(), error);
  }
  // Blank or broken input is refused before any request, as the empty sent list at the end shows;
  // the \xc2\xa0 sequence counts as white space.
  EXPECT_EQ(error_of(keyword_search(client, " \t\xc2\xa0 ", 5, false)), "keyword is required");
  EXPECT_EQ(error_of(part_lookup(client, "   ")), "partNumber is required");
  EXPECT_EQ(error_of(keyword_search(client, "LM\xff", 5, false)), "keyword is not valid UTF-8");
  EXPECT_EQ(error_of(part_lookup(client, "LM\xff")), "partNumber is not valid UTF-8");
  EXPECT_TRUE(digikey.sent.empty());
}

TEST_F(Requests, ErrorBodiesArePassedOnAsValidUtf8) {
  // A byte that is not valid UTF-8 in an error body comes out replaced, so the message stays valid
  // UTF-8.
  digikey.always("search", HttpResponse{500, "bad \xff byte"});
  EXPECT_EQ(error_of(keyword_search(client, "LM317", 5, false)), "DigiKey API 500: bad \xef\xbf\xbd byte");
}

TEST_F(Requests, BadOriginIsRefusedEvenWithATokenInHand) {
  const std::string refusal =
      "DIGIKEY_API_ORIGIN must be an origin such as https://api.digikey.com "
      "(scheme://host[:port], no path, query or user info)";
  // A refused origin with an unexpired token in hand: the refusal is returned and nothing is sent,
  // not even a token request.
  client.origin = std::unexpected(refusal);
  client.token.token = "held";
  client.token.expires_at = client.now() + std::chrono::hours(1);
  EXPECT_EQ(error_of(keyword_search(client, "LM317", 1, false)), refusal);
  EXPECT_TRUE(digikey.sent.empty());
}

// Part numbers are trimmed and percent-encoded into one path segment: space, /, # and ? are
// escaped, -._~ are kept, and UTF-8 bytes become upper-case %XX.
TEST_F(Requests, PartLookupEncodesThePathAndFindsTheProduct) {
  struct Case {
    std::string part;
    std::string path;
  };
  for (const auto& [part, path] : {
           Case{"ABC 123/X", "/products/v4/search/ABC%20123%2FX/productdetails"},
           {"\xc2\xb5" "A#1", "/products/v4/search/%C2%B5A%231/productdetails"},
           {" LM317T/NOPB\n", "/products/v4/search/LM317T%2FNOPB/productdetails"},
           {"a-b.c_d~e?f", "/products/v4/search/a-b.c_d~e%3Ff/productdetails"},
       }) {
    // Clearing sent keeps the cached token, so each row records just one details request.
    digikey.sent.clear();
    ASSERT_TRUE(part_lookup(client, part));
    auto sent = digikey.requests("details");
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(path_of(sent[0]), path);
  }

  json product = fixture("search_products.json")["Products"][0];
  // An empty SearchLocaleUsed object; the expected component is normalize_product's result with no
  // currency given.
  digikey.always("details", HttpResponse{200, json{{"Product", product}, {"SearchLocaleUsed", {}}}.dump()});
  // A found part: query trimmed, count 1, an exact match with the one normalised product.
  auto found = part_lookup(client, "  296-10000-5-ND ");
  ASSERT_TRUE(found) << error_of(found);
  EXPECT_EQ(found->query, "296-10000-5-ND");
  EXPECT_EQ(found->count, 1u);
  EXPECT_EQ(found->exact_match, true);
  EXPECT_EQ(found->components, std::vector<Component>{normalize_product(product)});
  EXPECT_EQ(mpns(*found), (std::vector<std::string>{"LM317T/NOPB"}));
}

// Four answers mean not found: the script's default 404 for details, a 404 with any body, Product
// null and Product absent; each gives an empty, non-exact result with the trimmed query and no
// locale.
TEST_F(Requests, PartLookupNotFoundRule) {
  struct Case {
    const char* name;
    const char* endpoint;
    std::optional<HttpResponse> reply;  // nothing: the default 404 of the details endpoint
  };
  for (const auto& [name, endpoint, reply] : {
           Case{"DigiKey's 404", "details", std::nullopt},
           {"404 with any body", "details", HttpResponse{404, "gone"}},
           {"Product null", "details", HttpResponse{200, R"({"Product": null})"}},
           {"Product absent", "details", HttpResponse{200, R"({"Other": 1})"}},
       }) {
    SCOPED_TRACE(name);
    ScriptedDigikey script;
    if (reply) script.always(endpoint, *reply);
    DigikeyClient fresh{.credentials = client.credentials, .origin = client.origin, .send = script.send()};
    auto result = part_lookup(fresh, " NOPE-1 ");
    ASSERT_TRUE(result) << error_of(result);
    EXPECT_EQ(*result, (SearchResult{.components = {}, .count = 0, .query = "NOPE-1", .exact_match = false}));
  }
  // A 500 stays a failure even when its body says 404; only the status decides.
  digikey.always("details", HttpResponse{500, "boom"});
  EXPECT_EQ(error_of(part_lookup(client, "NOPE-1")), "DigiKey API 500: boom");
  digikey.always("details", HttpResponse{500, "status:404"});
  EXPECT_EQ(error_of(part_lookup(client, "NOPE-1")), "DigiKey API 500: status:404");
}

// Only a 404 status on the details request itself is not-found: a token-endpoint 404 returns from
// product_details before that check, and 5xx bodies naming 404 stay server outages.
TEST_F(Requests, PartLookupFailuresThatMentionA404StayFailures) {
  struct Case {
    const char* name;
    const char* endpoint;
    HttpResponse reply;
    DigikeyError error;
  };
  for (const auto& [name, endpoint, reply, error] : {
           Case{"500 whose body says 404", "details", {500, "upstream 404"},
                {500, "DigiKey API 500: upstream 404", DigikeyOutage::server_error}},
           {"token endpoint answers 404", "token", {404, "no"}, {404, "OAuth token request failed: HTTP 404: no"}},
           {"502 naming a 404 in JSON", "details", {502, R"({"detail":"backend said 404"})"},
            {502, R"(DigiKey API 502: {"detail":"backend said 404"})", DigikeyOutage::server_error}},
       }) {
    SCOPED_TRACE(name);
    ScriptedDigikey script;
    script.always(endpoint, reply);
    DigikeyClient fresh{.credentials = client.credentials, .origin = client.origin, .send = script.send()};
    auto result = part_lookup(fresh, "NOPE-1");
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error(), error);
  }
}

// part_offer_lookup must give exactly part_lookup's result plus the packagings of the same
// product, from one details request each.
TEST_F(Requests, PartOfferIsThePartLookupAndThePackagingsOfOneRequest) {
  struct Case {
    const char* name;
    std::optional<HttpResponse> reply;  // nothing: the default 404 of the details endpoint
    size_t packagings;
  };
  const json products = fixture("search_products.json")["Products"];
  const json tricky = fixture("tricky_products.json")["Products"];
  // Wraps a product as a details answer with an empty SearchLocaleUsed.
  auto details = [](const json& product) {
    return HttpResponse{200, json{{"Product", product}, {"SearchLocaleUsed", {}}}.dump()};
  };
  for (const auto& [name, reply, packagings] : {
           Case{"cut tape, reel and Digi-Reel", details(products[3]), 3},
           {"a tube", details(products[0]), 1},
           {"variations not an array", details(tricky[5]), 0},
           {"a product that is not an object", details("not a product"), 0},
           {"DigiKey's 404", std::nullopt, 0},
           {"Product null", HttpResponse{200, R"({"Product": null})"}, 0},
           {"Product absent", HttpResponse{200, R"({"Other": 1})"}, 0},
           {"an answer that is not an object", HttpResponse{200, "[1]"}, 0},
       }) {
    SCOPED_TRACE(name);
    ScriptedDigikey script;
    if (reply) script.always("details", *reply);
    DigikeyClient fresh{.credentials = client.credentials, .origin = client.origin, .send = script.send()};
    auto lookup = part_lookup(fresh, " 296-11839-2-ND ");
    auto offer = part_offer_lookup(fresh, " 296-11839-2-ND ");
    ASSERT_TRUE(lookup) << error_of(lookup);
    ASSERT_TRUE(offer) << error_of(offer);
    auto sent = script.requests("details");
    // Both calls share one fresh script, so two details requests are recorded, one per call, to
    // the same URL.
    ASSERT_EQ(sent.size(), 2u);  // one each, to the same place
    EXPECT_EQ(path_of(sent[1]), "/products/v4/search/296-11839-2-ND/productdetails");
    EXPECT_EQ(sent[1].url, sent[0].url);
    // Compared through to_json so every reported member counts.
    EXPECT_EQ(to_json(offer->result).dump(), to_json(*lookup).dump());
    // The expected product is worked out as product_details does: null for a 404, a non-object
    // answer or a missing Product.
    const json answer = reply ? json::parse(reply->body) : json();
    const json product = answer.is_object() ? answer.value("Product", json()) : json();
    EXPECT_EQ(offer->packagings, normalize_packagings(product));
    EXPECT_EQ(offer->packagings.size(), packagings);
  }

  // One concrete offer on the test's own client: three packagings, the second a tape-and-reel one
  // checked field by field.
  digikey.always("details", details(products[3]));
  auto offer = part_offer_lookup(client, "LM317DCYR");
  ASSERT_TRUE(offer) << error_of(offer);
  EXPECT_EQ(mpns(offer->result), (std::vector<std::string>{"LM317DCYR"}));
  ASSERT_EQ(offer->packagings.size(), 3u);
  EXPECT_EQ(offer->packagings[1],
            (Packaging{"296-11839-2-ND", "Tape & Reel (TR)", 3000, 3000, 13736, {{3000, 240000}}, std::nullopt,
                       false}));
  EXPECT_EQ(offer->packagings[2].reel_fee, 7'000'000);
}

TEST_F(Requests, PartOfferFailsAsPartLookupDoes) {
  // Each failing reply is met by two clients on one script, so both fetch their own token and see
  // the same reply; the errors must match exactly.
  for (const auto& [endpoint, reply] : std::vector<std::pair<std::string, ScriptedDigikey::Reply>>{
           {"details", HttpResponse{500, "status:404"}},
           {"details", HttpResponse{429, "{}", {{"Retry-After", "7"}}}},
           {"details", HttpResponse{200, "<html>"}},
           {"details", std::unexpected("Empty reply from server")},
           {"token", HttpResponse{404, "no"}},
       }) {
    ScriptedDigikey script;
    script.always(endpoint, reply);
    DigikeyClient one{.credentials = client.credentials, .origin = client.origin, .send = script.send()};
    DigikeyClient other{.credentials = client.credentials, .origin = client.origin, .send = script.send()};
    auto lookup = part_lookup(one, "LM317DCYR");
    auto offer = part_offer_lookup(other, "LM317DCYR");
    ASSERT_FALSE(lookup);
    ASSERT_FALSE(offer);
    EXPECT_EQ(offer.error(), lookup.error());
  }
  // Input checks come first here too, and nothing is sent.
  EXPECT_EQ(error_of(part_offer_lookup(client, "  ")), "partNumber is required");
  EXPECT_EQ(error_of(part_offer_lookup(client, "LM\xff")), "partNumber is not valid UTF-8");
  EXPECT_TRUE(digikey.sent.empty());
}

// The secret must not survive in any error, whichever endpoint's text carries it.
TEST_F(Requests, TheSecretNeverAppearsInAnError) {
  for (const char* endpoint : {"token", "search"}) {
    SCOPED_TRACE(endpoint);
    ScriptedDigikey script;
    // A body quoting client_secret= and the secret must come out as client_secret=***, from the
    // token endpoint and from the search.
    script.always(endpoint, HttpResponse{400, "you sent client_secret=" + SECRET + " which is wrong"});
    DigikeyClient fresh{.credentials = client.credentials, .origin = client.origin, .send = script.send()};
    auto result = keyword_search(fresh, "LM317", 5, false);
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().message.find(SECRET), std::string::npos) << result.error().message;
    EXPECT_NE(result.error().message.find("client_secret=***"), std::string::npos) << result.error().message;
  }
  // An endpoint that echoes the form it got, secret and all.
  digikey.always("token", [](const HttpRequest& r) { return HttpResponse{400, "got " + r.body}; });
  auto result = keyword_search(client, "LM317", 5, false);
  ASSERT_FALSE(result);
  // The echoed form spells the secret form-encoded, which redact_secret masks as well.
  EXPECT_EQ(result.error().message.find("top-secret"), std::string::npos) << result.error().message;
  EXPECT_NE(result.error().message.find("client_secret=***"), std::string::npos) << result.error().message;

  // Where a long body is cut, no leading part of the secret may be left standing.
  digikey.forget("token");
  // OUTSIDE_TEXT_MAX - 4 letters then the 16-character secret: cut first, the body would keep
  // "top-"; masked first, it is OUTSIDE_TEXT_MAX - 1 characters and needs no cut.
  digikey.always("search", HttpResponse{500, std::string(OUTSIDE_TEXT_MAX - 4, 'a') + SECRET});
  result = keyword_search(client, "LM317", 5, false);
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().message.find("top"), std::string::npos) << result.error().message;
}

// The asked locale reaches every product request, lookups and offers included, in the three locale
// headers; token requests are skipped by URL.
TEST_F(Requests, TheAskedLocaleTravelsInTheThreeLocaleHeaders) {
  const DigikeyLocale german{"DE", "de", "EUR"};
  ASSERT_TRUE(keyword_search(client, "LM317", 1, false, german));
  ASSERT_TRUE(part_lookup(client, "LM317TG", german));
  ASSERT_TRUE(part_offer_lookup(client, "LM317TG", german));
  for (const HttpRequest& sent : digikey.requests()) {
    if (sent.url.ends_with("/token")) continue;
    std::vector<std::pair<std::string, std::string>> locale;
    for (const auto& header : sent.headers)
      if (header.name.starts_with("X-DIGIKEY-Locale-")) locale.emplace_back(header.name, header.value);
    EXPECT_EQ(locale, (std::vector<std::pair<std::string, std::string>>{{"X-DIGIKEY-Locale-Site", "DE"},
                                                                         {"X-DIGIKEY-Locale-Language", "de"},
                                                                         {"X-DIGIKEY-Locale-Currency", "EUR"}}))
        << sent.url;
  }
}

// Prices carry the currency DigiKey reports in SearchLocaleUsed, and the result names a locale
// only when asked or used differs from the default.
TEST_F(Requests, MoneyIsLabelledWithTheCurrencyDigikeySaysItUsed) {
  json product = fixture("search_products.json")["Products"][0];
  product["UnitPrice"] = 0.3912;
  product["ProductVariations"][0]["StandardPricing"] = json::array({{{"BreakQuantity", 1}, {"UnitPrice", 0.3912}}});
  struct Case {
    const char* name;
    DigikeyLocale asked;
    json used;  // SearchLocaleUsed, or null for none
    const char* unit_price;
    std::optional<DigikeyLocale> locale;
  };
  // The rows show the reported currency winning over the asked one, a malformed one leaving the
  // asked one, lower case raised to upper, and USD written with $.
  const Case cases[] = {
      {"default asked and used: the answer reads as before", {}, {{"Site", "US"}, {"Language", "en"}, {"Currency", "USD"}},
       "$0.3912", std::nullopt},
      {"no SearchLocaleUsed: what was asked", {}, nullptr, "$0.3912", std::nullopt},
      {"euros asked and used", {"DE", "de", "EUR"}, {{"Site", "DE"}, {"Language", "de"}, {"Currency", "EUR"}},
       "EUR 0.3912", DigikeyLocale{"DE", "de", "EUR"}},
      {"euros asked, dollars used", {"DE", "de", "EUR"}, {{"Site", "DE"}, {"Language", "de"}, {"Currency", "USD"}},
       "$0.3912", DigikeyLocale{"DE", "de", "USD"}},
      {"dollars asked, pounds used", {}, {{"Site", "UK"}, {"Language", "en"}, {"Currency", "GBP"}}, "GBP 0.3912",
       DigikeyLocale{"UK", "en", "GBP"}},
      {"euros asked, none said", {"FR", "fr", "EUR"}, nullptr, "EUR 0.3912", DigikeyLocale{"FR", "fr", "EUR"}},
      {"an unknown currency said: the one asked stands", {"DE", "de", "EUR"},
       {{"Site", "DE"}, {"Language", "de"}, {"Currency", "E$R\n"}}, "EUR 0.3912", DigikeyLocale{"DE", "de", "EUR"}},
      {"lower case said", {"DE", "de", "EUR"}, {{"Currency", "chf"}}, "CHF 0.3912", DigikeyLocale{"DE", "de", "CHF"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    json search = {{"Products", json::array({product})}, {"ProductsCount", 1}};
    json details = {{"Product", product}};
    // The chained assignment gives both answers the same SearchLocaleUsed.
    if (!c.used.is_null()) search["SearchLocaleUsed"] = details["SearchLocaleUsed"] = c.used;
    digikey.always("search", HttpResponse{200, search.dump()});
    digikey.always("details", HttpResponse{200, details.dump()});
    auto searched = keyword_search(client, "LM317", 1, false, c.asked);
    auto looked_up = part_lookup(client, "LM317", c.asked);
    // The keyword path and the lookup path must agree on every expectation.
    for (const auto* result : {&searched, &looked_up}) {
      ASSERT_TRUE(*result) << error_of(*result);
      ASSERT_EQ((*result)->components.size(), 1u);
      EXPECT_EQ((*result)->components[0].unit_price, c.unit_price);
      EXPECT_EQ((*result)->components[0].price_tiers.at(0).price, c.unit_price);
      EXPECT_EQ((*result)->locale, c.locale);
      // to_json carries a locale member exactly when one is reported.
      EXPECT_EQ(to_json(**result).contains("locale"), c.locale.has_value());
    }
  }
}

// A miss in a non-default locale still reports the locale asked, via answer_locale(asked, asked);
// the same miss at the default reports none.
TEST_F(Requests, APartNotFoundInAnotherLocaleSaysWhichItAsked) {
  auto missing = part_lookup(client, "NOPE", DigikeyLocale{"JP", "ja", "JPY"});
  ASSERT_TRUE(missing) << error_of(missing);
  EXPECT_EQ(missing->count, 0u);
  EXPECT_EQ(missing->locale, (DigikeyLocale{"JP", "ja", "JPY"}));
  auto at_home = part_lookup(client, "NOPE");
  ASSERT_TRUE(at_home) << error_of(at_home);
  EXPECT_EQ(at_home->locale, std::nullopt);
}
