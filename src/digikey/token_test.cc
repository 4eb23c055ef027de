/*
 * Tests get_access_token against a scripted token endpoint and a clock the test moves by hand. The
 * fixture wires a DigikeyClient whose send goes to ScriptedDigikey, which records each request,
 * and whose now returns the fixture's t. A test advances t to cross the reuse cutoff, then counts
 * the recorded "token" requests. The cases cover the shape of the form POST, how expires_in sets
 * the reuse window, the message and outage kind of each failure, keeping the secret out of errors,
 * and how one client's token slot behaves under several threads.
 */
#include "digikey/token.h"

#include <gtest/gtest.h>

#include <condition_variable>
#include <mutex>
#include <set>
#include <thread>

#include "digikey/scripted_digikey.h"

using nlohmann::json;
using namespace std::chrono_literals;

namespace {

const std::string ID = "client-id";
// Holds +, /, & and =, each of which would split or change the form fields if sent unencoded.
const std::string SECRET = "s3cr+t/&=x";  // form-encoded on the wire as s3cr%2Bt%2F%26%3Dx

class Token : public ::testing::Test {
 protected:
  ScriptedDigikey digikey;
  // A clock the test moves by hand.
  std::chrono::steady_clock::time_point t = std::chrono::steady_clock::time_point(1000h);
  // The now lambda reads t through this on every call, so moving t moves the client's clock.
  DigikeyClient client{.credentials = {ID, SECRET},
                       .origin = std::string(ScriptedDigikey::ORIGIN),
                       .send = digikey.send(),
                       .now = [this] { return t; }};

  DigikeyResult<std::string> token() { return get_access_token(client); }
  // Counts only the requests the script filed under "token", the figure the caching tests compare.
  size_t token_requests() { return digikey.requests("token").size(); }
};

// Builds the expected failure in the shape get_access_token returns, so one EXPECT_EQ compares
// status, message and outage kind together; the status stays empty for failures with no HTTP
// answer.
std::unexpected<DigikeyError> error(std::string message, std::optional<long> status = std::nullopt,
                                    DigikeyOutage outage = DigikeyOutage::none) {
  return std::unexpected(DigikeyError{status, std::move(message), outage});
}

}  // namespace

TEST_F(Token, PostsTheClientCredentialsForm) {
  ASSERT_EQ(token(), "token-1");
  auto sent = digikey.requests("token");
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0].method, "POST");
  EXPECT_EQ(sent[0].url, "https://api.digikey.com/v1/oauth2/token");
  // The fields appear sorted by name, and the secret is percent-encoded.
  EXPECT_EQ(sent[0].body, "client_id=client-id&client_secret=s3cr%2Bt%2F%26%3Dx&grant_type=client_credentials");
  ASSERT_EQ(sent[0].headers.size(), 1u);
  EXPECT_EQ(sent[0].headers[0].name, "Content-Type");
  EXPECT_EQ(sent[0].headers[0].value, "application/x-www-form-urlencoded");
  EXPECT_EQ(sent[0].timeout, 30s);
  EXPECT_EQ(sent[0].connect_timeout, 30s);
}

// With the script's default answer the cutoff falls 480 s after the fetch: at 479 s the cached
// token comes back without a request, and at 480 s a second token is fetched.
TEST_F(Token, ReusedUntilFourFifthsOfItsLifetime) {
  ASSERT_EQ(token(), "token-1");
  t += 479s;
  EXPECT_EQ(token(), "token-1");
  EXPECT_EQ(token_requests(), 1u);
  t += 1s;
  EXPECT_EQ(token(), "token-2");
  EXPECT_EQ(token_requests(), 2u);

  // The slot is the client's own: another client fetches its own token.
  DigikeyClient other{.credentials = {"other", "pair"}, .origin = client.origin, .send = digikey.send(), .now = client.now};
  EXPECT_EQ(get_access_token(other), "token-3");
  // Fetching for the other client left this client's slot untouched.
  EXPECT_EQ(token(), "token-2");
}

TEST_F(Token, LifetimeFromExpiresIn) {
  struct Case {
    const char* name;
    json answer;  // the token answer's body
    std::chrono::seconds lifetime;
  };
  // The expected lifetime is four fifths of expires_in, truncated to whole seconds: 9 gives 7.2,
  // kept as 7 s, and 1 gives 0 s. A missing, textual, fractional (even 10.0) or negative
  // expires_in falls back to 480 s, the same as an answer of 600.
  for (const auto& [name, answer, lifetime] : {
           Case{"600", {{"access_token", "a"}, {"expires_in", 600}}, 480s},
           {"10", {{"access_token", "a"}, {"expires_in", 10}}, 8s},
           {"9 truncates", {{"access_token", "a"}, {"expires_in", 9}}, 7s},
           {"1", {{"access_token", "a"}, {"expires_in", 1}}, 0s},
           {"0", {{"access_token", "a"}, {"expires_in", 0}}, 0s},
           {"missing", {{"access_token", "a"}}, 480s},
           {"string", {{"access_token", "a"}, {"expires_in", "600"}}, 480s},
           {"fraction", {{"access_token", "a"}, {"expires_in", 600.5}}, 480s},
           {"whole fraction", {{"access_token", "a"}, {"expires_in", 10.0}}, 480s},
           {"negative", {{"access_token", "a"}, {"expires_in", -600}}, 480s},
           {"empty token accepted", {{"access_token", ""}, {"expires_in", 600}}, 480s},
       }) {
    SCOPED_TRACE(name);
    ScriptedDigikey script;
    // Each case gets a fresh script and client, so counts start at zero and no slot carries over;
    // t itself keeps advancing across cases.
    script.always("token", HttpResponse{200, answer.dump()});
    DigikeyClient fresh{.credentials = {ID, SECRET}, .origin = client.origin, .send = script.send(), .now = client.now};
    ASSERT_EQ(get_access_token(fresh), answer["access_token"].get<std::string>());
    // A zero lifetime has no reuse window, so only the refetch on the next call is checked.
    if (lifetime > 0s) {
      // One second before the cutoff the token is still reused; at the cutoff the next call must
      // send a second request.
      t += lifetime - 1s;
      ASSERT_TRUE(get_access_token(fresh));
      EXPECT_EQ(script.requests("token").size(), 1u);
      t += 1s;
    }
    ASSERT_TRUE(get_access_token(fresh));
    EXPECT_EQ(script.requests("token").size(), 2u);
  }
}

TEST_F(Token, HugeExpiresInDoesNotOverflowTheClock) {
  // An expires_in far beyond the clock's range must not wrap the expiry into the past; fifty years
  // later the first token is still reused.
  digikey.expires_in = 18446744073709551615ull;
  ASSERT_EQ(token(), "token-1");
  t += 24h * 365 * 50;
  EXPECT_EQ(token(), "token-1");
}

TEST_F(Token, MissingCredentialsFailBeforeAnythingIsSent) {
  for (auto [id, secret] : {std::pair{"", "secret"}, {"id", ""}, {"", ""}}) {
    DigikeyClient bare{.credentials = {id, secret}, .origin = client.origin, .send = digikey.send(), .now = client.now};
    // Credentials are checked before the cache: even a slot holding an unexpired token yields the
    // error, and the loop sends nothing.
    bare.token.token = "cached";  // a cached token does not help
    bare.token.expires_at = t + 1h;
    EXPECT_EQ(get_access_token(bare), error("DIGIKEY_CLIENT_ID and DIGIKEY_CLIENT_SECRET must be set"));
  }
  EXPECT_EQ(token_requests(), 0u);
}

TEST_F(Token, FailuresAreMessagesAndLeaveTheSlotAlone) {
  struct Case {
    const char* name;
    ScriptedDigikey::Reply reply;
    std::unexpected<DigikeyError> error;
  };
  for (const auto& [name, reply, expected] : {
           // HTTP failures carry their status; 503 is classed as a server error, while 400 and 401
           // carry no outage kind. Non-UTF-8 bytes in the body are replaced before they go into
           // the message. A 200 whose JSON lacks a string access_token echoes the answer as
           // re-dumped JSON, with keys reordered and spaces dropped. A body that is not JSON
           // carries the parser's message, and transport errors have no status and count as
           // unreachable.
           Case{"error status", HttpResponse{401, "B"}, error("OAuth token request failed: HTTP 401: B", 401)},
           {"empty error body", HttpResponse{503, ""},
            error("OAuth token request failed: HTTP 503: ", 503, DigikeyOutage::server_error)},
           {"error body not UTF-8", HttpResponse{400, "bad \xff"},
            error("OAuth token request failed: HTTP 400: bad \xef\xbf\xbd", 400)},
           {"empty object", HttpResponse{200, "{}"}, error("OAuth response missing access_token: {}")},
           {"token not a string", HttpResponse{200, R"({"expires_in": 600, "access_token": 5})"},
            error(R"(OAuth response missing access_token: {"access_token":5,"expires_in":600})")},
           {"answer not an object", HttpResponse{200, "[1]"}, error("OAuth response missing access_token: [1]")},
           {"not JSON", HttpResponse{200, "<html>"},
            error("OAuth response parse: [json.exception.parse_error.101] parse error at line 1, column 1: syntax "
                  "error while parsing value - invalid literal; last read: '<'")},
           {"dropped connection", std::unexpected("Empty reply from server"),
            error("OAuth token request failed: Empty reply from server", std::nullopt, DigikeyOutage::unreachable)},
           {"connection refused", std::unexpected("Failed to connect to 127.0.0.1 port 9: Connection refused"),
            error("OAuth token request failed: Failed to connect to 127.0.0.1 port 9: Connection refused", std::nullopt,
                  DigikeyOutage::unreachable)},
       }) {
    SCOPED_TRACE(name);
    digikey.always("token", reply);
    EXPECT_EQ(token(), expected);
  }
  // Dropping the scripted failure lets a real fetch fill the slot; the failed calls above issued
  // no tokens, so numbering starts at token-1.
  digikey.forget("token");
  ASSERT_EQ(token(), "token-1");
  digikey.always("token", HttpResponse{500, "down"});
  t += 480s;
  // At the cutoff the refetch fails; stepping back a second shows the failure did not clear or
  // overwrite the stored token.
  EXPECT_FALSE(token());
  t -= 1s;
  EXPECT_EQ(token(), "token-1");  // the failed refetch kept the old token
}

TEST_F(Token, BadOriginFailsBeforeAnythingIsSent) {
  const std::string refusal =
      "DIGIKEY_API_ORIGIN: plain http is allowed only for a loopback host (127.0.0.0/8, localhost, [::1])";
  // An origin that already holds an error is returned unchanged as the token error, before any
  // request is built.
  client.origin = std::unexpected(refusal);
  EXPECT_EQ(token(), error(refusal));
  EXPECT_TRUE(digikey.sent.empty());
}

TEST_F(Token, TheSecretNeverAppearsInAnError) {
  struct Case {
    const char* name;
    std::function<ScriptedDigikey::Reply(const HttpRequest&)> reply;
  };
  for (const auto& [name, reply] : std::vector<Case>{
           {"error echoing the form", [](const HttpRequest& r) { return HttpResponse{400, "bad request: " + r.body}; }},
           {"error body with the raw secret", [](const HttpRequest&) { return HttpResponse{401, "bad secret " + SECRET}; }},
           {"answer echoing it as JSON", [](const HttpRequest&) { return HttpResponse{200, json{{"got", SECRET}}.dump()}; }},
           {"not JSON, starting with the secret", [](const HttpRequest&) { return HttpResponse{200, SECRET + " denied"}; }},
           {"transport error naming it", [](const HttpRequest&) -> ScriptedDigikey::Reply {
              return std::unexpected("cannot send " + SECRET);
            }},
       }) {
    SCOPED_TRACE(name);
    digikey.always("token", reply);
    auto result = token();
    ASSERT_FALSE(result);
    // Searches for the secret's first four characters, which appear in both the raw and the
    // encoded form.
    EXPECT_EQ(result.error().message.find("s3cr"), std::string::npos) << result.error().message;
  }
}

// Several request threads share one client: each gets a token the endpoint issued, and the
// slot ends up holding one of them.
TEST_F(Token, OneClientServesSeveralThreads) {
  constexpr int THREADS = 8, CALLS = 50;
  std::mutex sent_lock;
  ScriptedDigikey script;
  script.expires_in = 1;  // a lifetime of 0: every call fetches, so stores race with reads
  // Serialises calls into the script, so the concurrency under test is the client's own slot
  // handling.
  HttpSend locked = [&, send = script.send()](const HttpRequest& request) {
    std::lock_guard guard(sent_lock);
    return send(request);
  };
  DigikeyClient shared{.credentials = {ID, SECRET}, .origin = client.origin, .send = locked};
  std::vector<std::vector<std::string>> got(THREADS);
  std::vector<std::thread> threads;
  for (int i = 0; i < THREADS; ++i)
    threads.emplace_back([&, i] {
      for (int k = 0; k < CALLS; ++k) {
        auto token = get_access_token(shared);
        // Errors are recorded as text so the issued-token check below prints them.
        got[i].push_back(token ? *token : "error: " + token.error().message);
      }
    });
  for (auto& thread : threads) thread.join();

  std::set<std::string> issued;
  for (int n = 1; n <= script.tokens_issued; ++n) issued.insert("token-" + std::to_string(n));
  // Every one of the 400 calls sent its own request, since no token outlives its fetch.
  EXPECT_EQ(script.tokens_issued, THREADS * CALLS);
  for (const auto& tokens : got)
    for (const auto& token : tokens) EXPECT_TRUE(issued.contains(token)) << token;
  // Once all threads finish, the slot must hold a token, and that token must be one the script
  // issued.
  ASSERT_TRUE(shared.token.token.has_value());
  EXPECT_TRUE(issued.contains(*shared.token.token));
}

TEST(TokenShared, CallersThatFindNoTokenAtOnceShareOneRequest) {
  std::mutex lock;
  std::condition_variable changed;
  int requests = 0;
  bool released = false;
  DigikeyClient client{.credentials = {ID, SECRET}, .origin = std::string(ScriptedDigikey::ORIGIN)};
  // Each request blocks until the test sets released, holding the first caller's fetch open while
  // the others arrive; it also signals each arrival through changed.
  client.send = [&](const HttpRequest&) -> Result<HttpResponse> {
    std::unique_lock hold(lock);
    ++requests;
    changed.notify_all();
    changed.wait(hold, [&] { return released; });
    return HttpResponse{200, R"({"access_token":"shared","expires_in":600,"token_type":"Bearer"})"};
  };

  std::vector<std::thread> callers;
  std::vector<DigikeyResult<std::string>> got(8);
  for (size_t i = 0; i < got.size(); ++i) callers.emplace_back([&, i] { got[i] = get_access_token(client); });
  {
    std::unique_lock hold(lock);
    // Waits until the first request is in flight before the grace period starts.
    changed.wait(hold, [&] { return requests > 0; });
  }
  // Give the other callers time to arrive while the first request is held; any that
  // arrives later finds the token stored, so the count below cannot be wrong either way.
  std::this_thread::sleep_for(200ms);
  {
    std::lock_guard hold(lock);
    released = true;
  }
  changed.notify_all();
  for (auto& t : callers) t.join();

  // Only one request reached the endpoint, and every caller received its token.
  EXPECT_EQ(requests, 1);
  for (const auto& token : got) EXPECT_EQ(token, "shared");
}
