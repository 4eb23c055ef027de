#include "digikey/requests.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>

#include "digikey/normalize.h"
#include "digikey/outside_text.h"
#include "digikey/standin_process.h"
#include "digikey/token.h"

using nlohmann::json;

namespace {

const std::string ID = "client-id";
const std::string SECRET = "top-secret-value";

class Requests : public StandinSuite {
 protected:
  // Sets a fault on one endpoint ("token", "search", "details").
  void fault(const std::string& endpoint, json fault) {
    fault["endpoint"] = endpoint;
    standin->control("fault", fault);
  }
  void fixed(const std::string& endpoint, int status, const std::string& body) {
    fault(endpoint, {{"mode", "fixed"}, {"status", status}, {"body", body}});
  }
};

// The error text, or a marker when there is none, so failures print readably.
template <class T>
std::string error_of(const Result<T>& result) {
  return result ? "(no error)" : result.error();
}

std::vector<std::string> mpns(const SearchResult& result) {
  std::vector<std::string> out;
  for (const auto& c : result.components) out.push_back(c.mpn);
  return out;
}

}  // namespace

TEST_F(Requests, KeywordSearchBodyIsCompactWithSortedMembers) {
  struct Case {
    std::string keyword;
    uint32_t limit;
    bool in_stock;
    std::string body;
  };
  for (const auto& [keyword, limit, in_stock, body] : {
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
    standin->control("reset");
    auto result = keyword_search(ID, SECRET, keyword, limit, in_stock);
    ASSERT_TRUE(result) << result.error();
    json sent = standin->requests("search");
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0]["body"], body);
    EXPECT_EQ(sent[0]["path"], "/products/v4/search/keyword");
    EXPECT_EQ(result->query, json::parse(body)["Keywords"]);
    EXPECT_FALSE(result->exact_match);
  }
}

TEST_F(Requests, KeywordSearchNormalisesEveryProductAndKeepsDigiKeysCount) {
  auto result = keyword_search(ID, SECRET, "lm317", 2, false);
  ASSERT_TRUE(result) << result.error();
  EXPECT_EQ(mpns(*result), (std::vector<std::string>{"LM317T/NOPB", "LM317TG"}));
  EXPECT_EQ(result->count, 4u);  // all matches, beyond the page
  EXPECT_EQ(result->components[0].stock_text, "6,834 In Stock");

  auto in_stock = keyword_search(ID, SECRET, "lm317", 50, true);
  ASSERT_TRUE(in_stock) << in_stock.error();
  EXPECT_EQ(mpns(*in_stock), (std::vector<std::string>{"LM317T/NOPB", "LM317TG", "LM317DCYR"}));

  // Every element goes through normalisation, none is dropped, not even a non-object.
  std::ifstream in(std::string(ORVANE_SOURCE_DIR) + "/tests/fixtures/digikey/tricky_products.json");
  const json answer = json::parse(in);
  fixed("search", 200, answer.dump());
  auto tricky = keyword_search(ID, SECRET, "tricky", 50, false);
  ASSERT_TRUE(tricky) << tricky.error();
  ASSERT_EQ(tricky->components.size(), answer["Products"].size());
  EXPECT_EQ(tricky->components.back(), normalize_product("not a product"));
}

TEST_F(Requests, ProductRequestsCarryTheSevenHeadersInOrder) {
  ASSERT_TRUE(keyword_search(ID, SECRET, "LM317", 1, false));
  ASSERT_TRUE(part_lookup(ID, SECRET, "LM317TG"));
  json sent = standin->requests();
  ASSERT_EQ(sent.size(), 3u);  // token, search, details: the token is reused
  EXPECT_EQ(sent[0]["endpoint"], "token");
  const json expected = json::array({
      {"Content-Type", "application/json"},
      {"Accept", "application/json"},
      {"Authorization", "Bearer standin-token-1"},
      {"X-DIGIKEY-Client-Id", "client-id"},
      {"X-DIGIKEY-Locale-Site", "US"},
      {"X-DIGIKEY-Locale-Language", "en"},
      {"X-DIGIKEY-Locale-Currency", "USD"},
  });
  for (int i : {1, 2}) {
    json ours = json::array();
    for (const auto& header : sent[i]["headers"]) {
      for (const auto& name : expected)
        if (header[0] == name[0]) ours.push_back(header);
      EXPECT_NE(header[0], "Expect");
    }
    EXPECT_EQ(ours, expected) << sent[i]["method"];
  }
  EXPECT_EQ(sent[2]["method"], "GET");
  EXPECT_EQ(sent[2]["body"], "");
}

TEST_F(Requests, TokenReusedWithinItsLifetimeAndRefetchedAfter) {
  for (int i = 0; i < 3; ++i) ASSERT_TRUE(keyword_search(ID, SECRET, "LM317", 1, false));
  EXPECT_EQ(standin->requests("token").size(), 1u);

  // A 401 from a product request does not discard the token.
  fault("search", {{"status", 401}, {"times", 1}});
  EXPECT_FALSE(keyword_search(ID, SECRET, "LM317", 1, false));
  ASSERT_TRUE(keyword_search(ID, SECRET, "LM317", 1, false));
  EXPECT_EQ(standin->requests("token").size(), 1u);

  // expires_in 1 gives a lifetime of 0: every request fetches a token.
  clear_access_token_cache();
  standin->control("reset");
  standin->control("token", {{"expires_in", 1}});
  for (int i = 0; i < 3; ++i) ASSERT_TRUE(keyword_search(ID, SECRET, "LM317", 1, false));
  EXPECT_EQ(standin->requests("token").size(), 3u);
  json searches = standin->requests("search");
  EXPECT_EQ(searches[2]["headers"].dump().find("Bearer standin-token-3") != std::string::npos, true);
}

TEST_F(Requests, AnswerShapes) {
  struct Case {
    const char* name;
    std::string body;
    uint64_t count;
    size_t components;
  };
  for (const auto& [name, body, count, components] : {
           Case{"no Products", R"({"ProductsCount": 7})", 7, 0},
           {"no ProductsCount", R"({"Products": [{}, {}]})", 0, 2},
           {"count not an integer", R"({"Products": [], "ProductsCount": "7"})", 0, 0},
           {"negative count", R"({"Products": [], "ProductsCount": -7})", 0, 0},
           {"Products not an array", R"({"Products": {"a": 1}, "ProductsCount": 1})", 1, 0},
           {"not an object", "[1, 2]", 0, 0},
           {"non-objects are kept as defaults", R"({"Products": ["x", null, 5]})", 0, 3},
       }) {
    SCOPED_TRACE(name);
    fixed("search", 200, body);
    auto result = keyword_search(ID, SECRET, "x", 5, false);
    ASSERT_TRUE(result) << result.error();
    EXPECT_EQ(result->count, count);
    EXPECT_EQ(result->components.size(), components);
  }
}

TEST_F(Requests, TestQueryReturnsDigiKeysCount) {
  fixed("search", 200, R"({"Products": [], "ProductsCount": 12345})");
  EXPECT_EQ(test_query(ID, SECRET), 12345u);
  EXPECT_EQ(standin->requests("search")[0]["body"], R"({"Keywords":"resistor","Limit":1,"Offset":0})");
  fixed("search", 200, R"({"Products": [{}]})");
  EXPECT_EQ(test_query(ID, SECRET), 0u);
  EXPECT_EQ(error_of(test_query("", SECRET)), std::string("DIGIKEY_CLIENT_ID and DIGIKEY_CLIENT_SECRET must be set"));
}

TEST_F(Requests, ErrorTexts) {
  struct Case {
    const char* name;
    const char* endpoint;
    json fault;
    std::string error;
  };
  const std::string parse_error =
      "[json.exception.parse_error.101] parse error at line 1, column 1: syntax error while parsing value - "
      "invalid literal; last read: '<'";
  for (const auto& [name, endpoint, fault_, error] : {
           Case{"error status", "search", {{"mode", "fixed"}, {"status", 500}, {"body", "boom"}}, "DigiKey API 500: boom"},
           {"rate limited", "search",
            {{"mode", "fixed"}, {"status", 429}, {"body", R"({"detail":"slow down"})"}, {"headers", {{"Retry-After", "60"}}}},
            R"(DigiKey API 429: {"detail":"slow down"})"},
           {"legacy shape", "search",
            {{"mode", "fixed"}, {"status", 401}, {"body", R"({"ErrorMessage":"Invalid clientId"})"}},
            R"(DigiKey API 401: {"ErrorMessage":"Invalid clientId"})"},
           {"not JSON", "search", {{"mode", "not_json"}}, "DigiKey API JSON parse failed: " + parse_error},
           {"empty body", "search", {{"mode", "fixed"}, {"status", 200}, {"body", ""}},
            "DigiKey API JSON parse failed: [json.exception.parse_error.101] parse error at line 1, column 1: "
            "syntax error while parsing value - unexpected end of input; expected '[', '{', or a literal"},
           {"dropped", "search", {{"mode", "drop"}}, "DigiKey API request failed: Empty reply from server"},
           {"token failure passed on unchanged", "token", {{"mode", "fixed"}, {"status", 401}, {"body", "B"}},
            "OAuth token request failed: HTTP 401: B"},
       }) {
    SCOPED_TRACE(name);
    standin->control("reset");
    clear_access_token_cache();
    fault(endpoint, fault_);
    EXPECT_EQ(error_of(keyword_search(ID, SECRET, "LM317", 5, false)), error);
  }
  EXPECT_EQ(error_of(keyword_search(ID, SECRET, " \t\xc2\xa0 ", 5, false)), std::string("keyword is required"));
  EXPECT_EQ(error_of(part_lookup(ID, SECRET, "   ")), std::string("partNumber is required"));
  EXPECT_EQ(error_of(keyword_search(ID, SECRET, "LM\xff", 5, false)), std::string("keyword is not valid UTF-8"));
  EXPECT_EQ(error_of(part_lookup(ID, SECRET, "LM\xff")), std::string("partNumber is not valid UTF-8"));
  EXPECT_EQ(standin->requests().size(), 1u);  // only the token request of the last case
}

TEST_F(Requests, HostileAnswersEndInBoundedInertErrors) {
  const std::string R = "\xEF\xBF\xBD", ellipsis = "\xE2\x80\xA6";
  struct Case {
    const char* name;
    const char* endpoint;
    json fault;
    std::string error;
  };
  for (const auto& [name, endpoint, fault_, error] : {
           Case{"gzip bomb", "search", {{"mode", "gzip_bomb"}},
                "DigiKey API request failed: answer larger than 16 MiB"},
           {"endless body", "search", {{"mode", "endless"}}, "DigiKey API request failed: answer larger than 16 MiB"},
           {"gzip bomb for a token", "token", {{"mode", "gzip_bomb"}},
            "OAuth token request failed: answer larger than 16 MiB"},
           {"redirect", "search",
            {{"mode", "fixed"},
             {"status", 302},
             {"body", ""},
             {"headers", {{"Location", "https://elsewhere.example/x"}}}},
            "DigiKey API request failed: unexpected redirect (HTTP 302) to https://elsewhere.example/x"},
           {"valid JSON, then a NUL byte", "search",
            {{"mode", "fixed"}, {"status", 200}, {"body", std::string("{}\0junk", 7)}},
            "DigiKey API JSON parse failed: NUL byte at offset 2"},
           {"long error body", "search", {{"mode", "fixed"}, {"status", 500}, {"body", std::string(100000, 'x')}},
            "DigiKey API 500: " + std::string(OUTSIDE_TEXT_MAX, 'x') + ellipsis},
           {"terminal sequences and a forged line", "search",
            {{"mode", "fixed"}, {"status", 500}, {"body", "\x1b]0;owned\x07gone\r\nOK: 4 components"}},
            "DigiKey API 500: " + R + "gone  OK: 4 components"},
           {"the same from the token endpoint", "token",
            {{"mode", "fixed"}, {"status", 401}, {"body", "\x1b[2J\x1b]52;c;ZXZpbA==\x07no\n"}},
            "OAuth token request failed: HTTP 401: " + R + R + "no "},
       }) {
    SCOPED_TRACE(name);
    standin->control("reset");
    clear_access_token_cache();
    fault(endpoint, fault_);
    EXPECT_EQ(error_of(keyword_search(ID, SECRET, "LM317", 5, false)), error);
  }
}

TEST_F(Requests, ErrorBodiesArePassedOnAsValidUtf8) {
  fault("search", {{"mode", "fixed"}, {"status", 500}, {"body", "bad \u00ff byte"}, {"encoding", "latin-1"}});
  EXPECT_EQ(error_of(keyword_search(ID, SECRET, "LM317", 5, false)), std::string("DigiKey API 500: bad \xef\xbf\xbd byte"));
}

TEST_F(Requests, BadOriginIsRefusedEvenWithATokenInHand) {
  ASSERT_TRUE(keyword_search(ID, SECRET, "LM317", 1, false));
  setenv("DIGIKEY_API_ORIGIN", "https://api.digikey.com/products", 1);
  auto result = keyword_search(ID, SECRET, "LM317", 1, false);
  setenv("DIGIKEY_API_ORIGIN", standin->origin().c_str(), 1);
  EXPECT_EQ(error_of(result), "DIGIKEY_API_ORIGIN must be an origin such as https://api.digikey.com "
                              "(scheme://host[:port], no path, query or user info)");
  EXPECT_EQ(standin->requests("search").size(), 1u);
}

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
    standin->control("reset");
    ASSERT_TRUE(part_lookup(ID, SECRET, part));
    json sent = standin->requests("details");
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0]["path"], path);
  }

  auto found = part_lookup(ID, SECRET, "  296-10000-5-ND ");
  ASSERT_TRUE(found) << found.error();
  EXPECT_EQ(found->query, "296-10000-5-ND");
  EXPECT_EQ(found->count, 1u);
  EXPECT_EQ(found->exact_match, true);
  EXPECT_EQ(mpns(*found), (std::vector<std::string>{"LM317T/NOPB"}));
}

TEST_F(Requests, PartLookupNotFoundRule) {
  struct Case {
    const char* name;
    const char* endpoint;
    json fault;  // null: no fault, the stand-in's own 404
  };
  for (const auto& [name, endpoint, fault_] : {
           Case{"DigiKey's 404", "details", nullptr},
           {"Product null", "details", {{"mode", "fixed"}, {"status", 200}, {"body", R"({"Product": null})"}}},
           {"Product absent", "details", {{"mode", "fixed"}, {"status", 200}, {"body", R"({"Other": 1})"}}},
           {"500 whose body says 404", "details", {{"mode", "fixed"}, {"status", 500}, {"body", "upstream 404"}}},
           {"token 404", "token", {{"mode", "fixed"}, {"status", 404}, {"body", "no"}}},
       }) {
    SCOPED_TRACE(name);
    standin->control("reset");
    clear_access_token_cache();
    if (!fault_.is_null()) fault(endpoint, fault_);
    auto result = part_lookup(ID, SECRET, " NOPE-1 ");
    ASSERT_TRUE(result) << result.error();
    EXPECT_EQ(*result, (SearchResult{.components = {}, .count = 0, .query = "NOPE-1", .exact_match = false}));
  }
  standin->control("reset");
  clear_access_token_cache();
  fixed("details", 500, "boom");
  EXPECT_EQ(error_of(part_lookup(ID, SECRET, "NOPE-1")), std::string("DigiKey API 500: boom"));
  fixed("details", 500, "status:404");
  EXPECT_EQ(error_of(part_lookup(ID, SECRET, "NOPE-1")), std::string("DigiKey API 500: status:404"));
}

TEST_F(Requests, TheSecretNeverAppearsInAnError) {
  for (const char* endpoint : {"token", "search"}) {
    SCOPED_TRACE(endpoint);
    standin->control("reset");
    clear_access_token_cache();
    fixed(endpoint, 400, "you sent client_secret=" + SECRET + " which is wrong");
    auto result = keyword_search(ID, SECRET, "LM317", 5, false);
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().find(SECRET), std::string::npos) << result.error();
    EXPECT_NE(result.error().find("client_secret=***"), std::string::npos) << result.error();
  }
  standin->control("reset");
  clear_access_token_cache();
  fault("token", {{"status", 400}, {"echo", true}});
  auto result = keyword_search(ID, SECRET, "LM317", 5, false);
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().find("top-secret"), std::string::npos) << result.error();

  // Where a long body is cut, no leading part of the secret may be left standing.
  standin->control("reset");
  fixed("search", 500, std::string(OUTSIDE_TEXT_MAX - 4, 'a') + SECRET);
  result = keyword_search(ID, SECRET, "LM317", 5, false);
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().find("top"), std::string::npos) << result.error();
}
