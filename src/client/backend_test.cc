#include "client/backend.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

using nlohmann::json;
using namespace std::chrono_literals;

namespace {

// A listener that takes connections into its backlog and never answers them.
struct SilentListener {
  int fd = socket(AF_INET, SOCK_STREAM, 0);
  uint16_t port = 0;
  SilentListener() {
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
    listen(fd, 8);
    socklen_t len = sizeof addr;
    getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len);
    port = ntohs(addr.sin_port);
  }
  ~SilentListener() { close(fd); }
  std::string base() const { return "http://127.0.0.1:" + std::to_string(port); }
};

const BackendLimits SHORT{300ms, 300ms, 300ms};

// A backend that answers every request with one scripted reply and records what it got.
struct ScriptedBackend {
  std::vector<HttpRequest> sent;
  Result<HttpResponse> reply = HttpResponse{200, "{}"};
  HttpSend send() {
    return [this](const HttpRequest& request) {
      sent.push_back(request);
      return reply;
    };
  }
};

}  // namespace

TEST(Backend, ABackendThatNeverAnswersTimesOut) {
  SilentListener silent;
  for (BackendFace face : {BackendFace::one_shot, BackendFace::app}) {
    Backend backend{.base = silent.base(), .face = face, .limits = SHORT};
    auto action = post_action(backend, {{"action", "health"}});
    ASSERT_FALSE(action);
    EXPECT_TRUE(action.error().starts_with("backend POST failed: ")) << action.error();

    auto health = fetch_backend_health(backend);
    ASSERT_FALSE(health);
    EXPECT_TRUE(health.error().starts_with(face == BackendFace::app ? "backend GET failed: "
                                                                    : "backend at " + silent.base() + " unreachable: "))
        << health.error();
  }
}

TEST(Backend, NotAUrlIsATransportError) {
  auto action = post_action(Backend{.base = "not a url", .limits = SHORT}, {{"action", "search"}});
  ASSERT_FALSE(action);
  EXPECT_TRUE(action.error().starts_with("backend POST failed: ")) << action.error();
}

TEST(ResolveBackend, ANamedBackendIsUsedWithoutProbing) {
  ScriptedBackend local;
  EXPECT_EQ(resolve_backend(std::string("http://192.0.2.1:1/x"), local.send()), "http://192.0.2.1:1/x");
  EXPECT_TRUE(local.sent.empty());
}

TEST(ResolveBackend, OtherwiseTheLocalDefaultBackendIfItsHealthAnswersBelow400) {
  unsetenv("ORVANE_TEST_LOCAL_BACKEND");
  struct Case {
    const char* name;
    std::optional<std::string> api;
    Result<HttpResponse> reply;
    std::optional<std::string> chosen;
  };
  for (const auto& [name, api, reply, chosen] : std::vector<Case>{
           {"healthy", std::nullopt, HttpResponse{200, "not even JSON"}, "http://127.0.0.1:8777"},
           {"a redirect is below 400", std::nullopt, HttpResponse{302, ""}, "http://127.0.0.1:8777"},
           {"empty name", "", HttpResponse{204, ""}, "http://127.0.0.1:8777"},
           {"unhealthy", std::nullopt, HttpResponse{500, R"({"ok":false})"}, std::nullopt},
           {"not found", "", HttpResponse{404, ""}, std::nullopt},
           {"nothing there", std::nullopt, std::unexpected("Connection refused"), std::nullopt},
       }) {
    ScriptedBackend local{.reply = reply};
    EXPECT_EQ(resolve_backend(api, local.send(), SHORT), chosen) << name;
    ASSERT_EQ(local.sent.size(), 1u) << name;
    EXPECT_EQ(local.sent[0].method, "GET") << name;
    EXPECT_EQ(local.sent[0].url, "http://127.0.0.1:8777/health") << name;
    EXPECT_EQ(local.sent[0].timeout, 300ms) << name;
    EXPECT_FALSE(local.sent[0].redirect_is_error) << name;  // a real redirect must reach the status check
  }
  EXPECT_EQ(BackendLimits{}.probe, 2s);
}

// Test builds let the integration tests put the local backend on a port of their own.
TEST(ResolveBackend, TestBuildsProbeTheLocalBackendTheyAreGiven) {
  setenv("ORVANE_TEST_LOCAL_BACKEND", "http://127.0.0.1:9", 1);
  ScriptedBackend local;
  auto chosen = resolve_backend(std::nullopt, local.send());
  unsetenv("ORVANE_TEST_LOCAL_BACKEND");
  EXPECT_EQ(chosen, "http://127.0.0.1:9");
  ASSERT_EQ(local.sent.size(), 1u);
  EXPECT_EQ(local.sent[0].url, "http://127.0.0.1:9/health");
}

TEST(BackendToken, RidesOnEveryRequestToTheBackendAndOnlyWhenSet) {
  unsetenv("ORVANE_TEST_LOCAL_BACKEND");
  for (const std::optional<std::string>& token : {std::optional<std::string>("tok-0123456789abcdef"),
                                                  std::optional<std::string>()}) {
    const std::string name = token.value_or("no token");
    ScriptedBackend backend;
    (void)resolve_backend(std::nullopt, backend.send(), SHORT, token);
    for (BackendFace face : {BackendFace::one_shot, BackendFace::app}) {
      Backend b{.base = "http://h:1", .face = face, .send = backend.send(), .token = token};
      (void)post_action(b, search_action("k", 1, false));
      (void)fetch_backend_health(b);
    }
    ASSERT_EQ(backend.sent.size(), 5u) << name;
    for (const HttpRequest& sent : backend.sent) {
      auto authorization = find_header(sent.headers, "Authorization");
      if (token)
        EXPECT_EQ(authorization, "Bearer " + *token) << name << " " << sent.url;
      else
        EXPECT_EQ(authorization, std::nullopt) << name << " " << sent.url;
    }
  }
}

TEST(BackendToken, ABackendThatRefusesItSaysWhatToSet) {
  struct Case {
    std::optional<std::string> token;
    const char* error;
  };
  for (const auto& [token, error] : std::vector<Case>{
           {std::nullopt, "backend at http://h:1 asks for an access token: set ORVANE_API_TOKEN"},
           {"tok-0123456789abcdef", "backend at http://h:1 refused the access token in ORVANE_API_TOKEN"},
       }) {
    ScriptedBackend backend{.reply = HttpResponse{401, R"({"error":"missing or wrong access token"})"}};
    for (BackendFace face : {BackendFace::one_shot, BackendFace::app}) {
      Backend b{.base = "http://h:1", .face = face, .send = backend.send(), .token = token};
      auto action = post_action(b, part_action("p"));
      ASSERT_FALSE(action);
      EXPECT_EQ(action.error(), error);
      auto health = fetch_backend_health(b);
      ASSERT_FALSE(health);
      EXPECT_EQ(health.error(), error);
    }
  }
}

TEST(BackendToken, ComesFromTheEnvironmentUnlessEmpty) {
  struct Case {
    const char* value;  // null: unset
    std::optional<std::string> token;
  };
  for (auto [value, token] : {Case{nullptr, std::nullopt}, {"", std::nullopt}, {"abc def", "abc def"}}) {
    if (value)
      setenv("ORVANE_API_TOKEN", value, 1);
    else
      unsetenv("ORVANE_API_TOKEN");
    EXPECT_EQ(api_token_setting(), token) << (value ? value : "unset");
  }
  unsetenv("ORVANE_API_TOKEN");
}

TEST(BackendUrls, JoinEachPathByItsFacesRule) {
  struct Case {
    const char* base;
    const char* action;
    const char* one_shot_health;
    const char* app_health;
  };
  for (auto [base, action, one_shot_health, app_health] : {
           Case{"http://127.0.0.1:8777", "http://127.0.0.1:8777/", "http://127.0.0.1:8777/health",
                "http://127.0.0.1:8777/health"},
           Case{"http://h:1/", "http://h:1/", "http://h:1/health", "http://h:1//health"},
           Case{"http://h:1/api", "http://h:1/api/", "http://h:1/api/health", "http://h:1/api/health"},
           Case{"http://h:1/api/", "http://h:1/api/", "http://h:1/api/health", "http://h:1/api//health"},
       }) {
    EXPECT_EQ(action_url(base), action) << base;
    EXPECT_EQ(health_url(base, BackendFace::one_shot), one_shot_health) << base;
    EXPECT_EQ(health_url(base, BackendFace::app), app_health) << base;
  }
}

TEST(PostAction, SendsTheCompactBodyAndReadsAnyJsonAnswer) {
  ScriptedBackend backend;
  backend.reply = HttpResponse{400, R"({"error":"keyword is required"})"};
  auto answer = post_action(Backend{.base = "http://h:1", .send = backend.send()}, search_action("LM317", 10, false));
  ASSERT_TRUE(answer) << answer.error();
  EXPECT_EQ(answer->body, json({{"error", "keyword is required"}}));
  EXPECT_TRUE(answer->cache_headers.empty());
  ASSERT_EQ(backend.sent.size(), 1u);
  const HttpRequest& sent = backend.sent[0];
  EXPECT_EQ(sent.method, "POST");
  EXPECT_EQ(sent.url, "http://h:1/");
  EXPECT_EQ(sent.body, R"({"action":"search","inStockOnly":false,"keyword":"LM317","limit":10})");
  ASSERT_EQ(sent.headers.size(), 1u);
  EXPECT_EQ(sent.headers[0].name, "Content-Type");
  EXPECT_EQ(sent.headers[0].value, "application/json");
  EXPECT_EQ(sent.timeout, 30s);

  EXPECT_EQ(part_action(" 296-1-ND ").dump(), R"({"action":"part","partNumber":" 296-1-ND "})");
  EXPECT_EQ(search_action("x", 4294967301ull, true).dump(),
            R"({"action":"search","inStockOnly":true,"keyword":"x","limit":4294967301})");

  backend.reply =
      HttpResponse{200, "{}", {{"Server", "x"}, {"cache-status", "orvane-digikey; hit; ttl=5"}, {"AGE", "3"}}};
  answer = post_action(Backend{.base = "http://h:1", .send = backend.send()}, part_action("x"));
  ASSERT_TRUE(answer) << answer.error();
  ASSERT_EQ(answer->cache_headers.size(), 2u);
  EXPECT_EQ(answer->cache_headers[0].name + ": " + answer->cache_headers[0].value, "Age: 3");
  EXPECT_EQ(answer->cache_headers[1].name + ": " + answer->cache_headers[1].value,
            "Cache-Status: orvane-digikey; hit; ttl=5");

  backend.reply = HttpResponse{200, "<html>"};
  EXPECT_EQ(post_action(Backend{.base = "http://h:1", .send = backend.send()}, part_action("x")).error(),
            "backend JSON parse failed: [json.exception.parse_error.101] parse error at line 1, column 1: syntax error "
            "while parsing value - invalid literal; last read: '<'");
  backend.reply = std::unexpected("Connection refused");
  EXPECT_EQ(post_action(Backend{.base = "http://h:1", .send = backend.send()}, part_action("x")).error(),
            "backend POST failed: Connection refused");
}

TEST(Staleness, ReadsTheServicesOwnCacheStatusEntryAndAge) {
  struct Case { std::vector<HttpHeader> headers; std::optional<Staleness> stale; };
  const std::string stale = R"(orvane-digikey; hit; fwd=stale; detail="DigiKey rate limit")";
  const Case cases[] = {
      {{{"Age", "720"}, {"Cache-Status", stale}}, Staleness{720, "DigiKey rate limit"}},
      {{{"Cache-Status", "edge-proxy; fwd=uri-miss, " + stale}, {"Age", "5"}}, Staleness{5, "DigiKey rate limit"}},
      {{{"Age", "9"}, {"Cache-Status", R"(orvane-digikey;hit;fwd=stale;detail="a \"b\" \\c")"}},
       Staleness{9, R"(a "b" \c)"}},
      {{{"Age", "9"}, {"Cache-Status", "orvane-digikey; hit; fwd=stale"}}, Staleness{9, "DigiKey unavailable"}},
      {{{"Age", "9"}, {"Cache-Status", "orvane-digikey; hit; ttl=30"}}, std::nullopt},
      {{{"Age", "9"}, {"Cache-Status", "other-cache; hit; fwd=stale"}}, std::nullopt},
      {{{"Cache-Status", stale}}, std::nullopt},
      {{{"Age", "soon"}, {"Cache-Status", stale}}, std::nullopt},
      {{}, std::nullopt},
  };
  for (const auto& c : cases)
    EXPECT_EQ(staleness(c.headers), c.stale) << (c.headers.empty() ? "" : c.headers.back().value);
}

TEST(Staleness, TheNoteSaysHowOldInTheLargestFittingUnit) {
  struct Case { uint64_t age; const char* note; };
  for (auto [age, note] : {Case{0, "stale, 0 s old: r"}, {59, "stale, 59 s old: r"}, {60, "stale, 1 min old: r"},
                           {720, "stale, 12 min old: r"}, {7199, "stale, 119 min old: r"}, {7200, "stale, 2 h old: r"},
                           {172799, "stale, 47 h old: r"}, {172800, "stale, 2 days old: r"}})
    EXPECT_EQ(stale_note({age, "r"}), note) << age;
}

TEST(FetchBackendHealth, EachFaceKeepsItsRule) {
  struct Case {
    const char* name;
    Result<HttpResponse> reply;
    Result<json> one_shot;
    Result<json> app;
  };
  auto fails = [](std::string text) { return std::unexpected(std::move(text)); };
  const std::string not_json =
      "[json.exception.parse_error.101] parse error at line 1, column 1: syntax error while parsing value - "
      "invalid literal; last read: '<'";
  for (const auto& [name, reply, one_shot, app] : std::vector<Case>{
           {"healthy", HttpResponse{200, R"({"ok":true})"}, json{{"ok", true}}, json{{"ok", true}}},
           {"error status with a document", HttpResponse{500, R"({"ok":false})"},
            fails("backend at http://h:1/ unreachable: HTTP status 500"), json{{"ok", false}}},
           {"not JSON", HttpResponse{200, "<html>"}, fails("JSON: " + not_json),
            fails("backend JSON parse failed: " + not_json)},
           {"no answer", std::unexpected("Connection refused"),
            fails("backend at http://h:1/ unreachable: Connection refused"), fails("backend GET failed: Connection refused")},
       }) {
    for (BackendFace face : {BackendFace::one_shot, BackendFace::app}) {
      ScriptedBackend backend{.reply = reply};
      auto health = fetch_backend_health(Backend{.base = "http://h:1/", .face = face, .send = backend.send()});
      EXPECT_EQ(health, face == BackendFace::app ? app : one_shot) << name;
      ASSERT_EQ(backend.sent.size(), 1u) << name;
      EXPECT_EQ(backend.sent[0].method, "GET") << name;
      EXPECT_EQ(backend.sent[0].url, face == BackendFace::app ? "http://h:1//health" : "http://h:1/health") << name;
      EXPECT_EQ(backend.sent[0].timeout, 10s) << name;
    }
  }
}

TEST(AnswerError, OnlyAStringErrorMemberIsARefusal) {
  struct Case {
    const char* answer;
    std::optional<std::string> error;
  };
  for (const auto& [answer, error] : {
           Case{R"({"error":"keyword is required"})", "keyword is required"},
           {R"({"error":""})", ""},
           {R"({"error":"\u001b]0;owned\u0007bad\r\nOK: 4 components"})", "\xEF\xBF\xBD" "bad  OK: 4 components"},
           {R"({"error":null,"components":[]})", std::nullopt},
           {R"({"error":5})", std::nullopt},
           {R"(["error"])", std::nullopt},
           {R"({"components":[]})", std::nullopt},
       })
    EXPECT_EQ(answer_error(json::parse(answer)), error) << answer;
}

TEST(NamedOrDefaultBackend, AnEmptyNameIsNoName) {
  EXPECT_EQ(named_or_default_backend(std::nullopt), "http://127.0.0.1:8777");
  EXPECT_EQ(named_or_default_backend(""), "http://127.0.0.1:8777");
  EXPECT_EQ(named_or_default_backend("http://h:1/"), "http://h:1/");
}

namespace {

// A streamed BOM prices for as long as DigiKey takes: the whole exchange has the BOM's limit, while
// reaching the backend keeps the action's.
TEST(PostActionLines, AStreamedBomMayTakeLongerThanAnAction) {
  std::vector<HttpRequest> sent;
  Backend backend{.base = "http://h:1"};
  backend.send_lines = [&sent](const HttpRequest& request, const HttpLineReader&) -> Result<HttpStreamed> {
    sent.push_back(request);
    return std::unexpected("scripted: no backend");
  };
  EXPECT_FALSE(post_action_lines(backend, {{"action", "bom"}}, [](std::string_view) { return true; }));
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0].timeout, std::chrono::milliseconds(30min));
  EXPECT_EQ(sent[0].connect_timeout, 30s);
}

}  // namespace
