#include "digikey/token.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <cstdlib>

#include "digikey/standin_process.h"

using nlohmann::json;
using namespace std::chrono_literals;

namespace {

const std::string ID = "client-id";
const std::string SECRET = "s3cr+t/&=x";  // form-encoded on the wire as s3cr%2Bt%2F%26%3Dx

class Token : public StandinSuite {
 protected:
  // A clock the test moves by hand.
  std::chrono::steady_clock::time_point t = std::chrono::steady_clock::time_point(1000h);
  SteadyNow clock = [this] { return t; };

  Result<std::string> token() { return get_access_token(ID, SECRET, clock); }
  size_t token_requests() { return standin->requests("token").size(); }
};

}  // namespace

TEST_F(Token, PostsTheClientCredentialsForm) {
  ASSERT_EQ(token(), "standin-token-1");
  json sent = standin->requests("token");
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0]["method"], "POST");
  EXPECT_EQ(sent[0]["path"], "/v1/oauth2/token");
  EXPECT_EQ(sent[0]["body"], "client_id=client-id&client_secret=s3cr%2Bt%2F%26%3Dx&grant_type=client_credentials");
  int content_types = 0;
  for (const auto& header : sent[0]["headers"]) {
    if (header[0] == "Content-Type") {
      ++content_types;
      EXPECT_EQ(header[1], "application/x-www-form-urlencoded");
    }
    EXPECT_NE(header[0], "Expect");
  }
  EXPECT_EQ(content_types, 1);
}

TEST_F(Token, ReusedUntilFourFifthsOfItsLifetime) {
  ASSERT_EQ(token(), "standin-token-1");
  t += 479s;
  EXPECT_EQ(token(), "standin-token-1");
  EXPECT_EQ(token_requests(), 1u);
  t += 1s;
  EXPECT_EQ(token(), "standin-token-2");
  EXPECT_EQ(token_requests(), 2u);
  // Not keyed by the credentials: any pair gets the token in date.
  EXPECT_EQ(get_access_token("other", "pair", clock), "standin-token-2");
}

TEST_F(Token, LifetimeFromExpiresIn) {
  struct Case {
    const char* name;
    json answer;  // the token answer's body
    std::chrono::seconds lifetime;
  };
  for (const auto& [name, answer, lifetime] : {
           Case{"600", {{"access_token", "a"}, {"expires_in", 600}}, 480s},
           {"10", {{"access_token", "a"}, {"expires_in", 10}}, 8s},
           {"9 truncates", {{"access_token", "a"}, {"expires_in", 9}}, 7s},
           {"1", {{"access_token", "a"}, {"expires_in", 1}}, 0s},
           {"0", {{"access_token", "a"}, {"expires_in", 0}}, 0s},
           {"missing", {{"access_token", "a"}}, 480s},
           {"string", {{"access_token", "a"}, {"expires_in", "600"}}, 480s},
           {"fraction", {{"access_token", "a"}, {"expires_in", 600.5}}, 480s},
           {"negative", {{"access_token", "a"}, {"expires_in", -600}}, 480s},
           {"empty token accepted", {{"access_token", ""}, {"expires_in", 600}}, 480s},
       }) {
    SCOPED_TRACE(name);
    standin->control("reset");
    standin->control("fault", {{"endpoint", "token"}, {"mode", "fixed"}, {"status", 200}, {"body", answer.dump()}});
    clear_access_token_cache();
    ASSERT_EQ(token(), answer["access_token"]);
    if (lifetime > 0s) {
      t += lifetime - 1s;
      ASSERT_TRUE(token());
      EXPECT_EQ(token_requests(), 1u);
      t += 1s;
    }
    ASSERT_TRUE(token());
    EXPECT_EQ(token_requests(), 2u);
  }
}

TEST_F(Token, HugeExpiresInDoesNotOverflowTheClock) {
  standin->control("token", {{"expires_in", 18446744073709551615ull}});
  ASSERT_EQ(token(), "standin-token-1");
  t += 24h * 365 * 50;
  EXPECT_EQ(token(), "standin-token-1");
}

TEST_F(Token, MissingCredentialsFailBeforeAnythingIsSent) {
  ASSERT_TRUE(token());  // a cached token does not help
  for (auto [id, secret] : {std::pair{"", "secret"}, {"id", ""}, {"", ""}})
    EXPECT_EQ(get_access_token(id, secret, clock),
              std::unexpected<std::string>("DIGIKEY_CLIENT_ID and DIGIKEY_CLIENT_SECRET must be set"));
  EXPECT_EQ(token_requests(), 1u);
}

TEST_F(Token, FailuresAreMessagesAndLeaveTheSlotAlone) {
  struct Case {
    const char* name;
    json fault;
    std::string error;
  };
  for (const auto& [name, fault, error] : {
           Case{"error status", {{"mode", "fixed"}, {"status", 401}, {"body", "B"}}, "OAuth token request failed: HTTP 401: B"},
           {"empty error body", {{"mode", "fixed"}, {"status", 503}, {"body", ""}}, "OAuth token request failed: HTTP 503: "},
           {"empty object", {{"mode", "fixed"}, {"status", 200}, {"body", "{}"}}, "OAuth response missing access_token: {}"},
           {"token not a string",
            {{"mode", "fixed"}, {"status", 200}, {"body", R"({"expires_in": 600, "access_token": 5})"}},
            R"(OAuth response missing access_token: {"access_token":5,"expires_in":600})"},
           {"answer not an object", {{"mode", "fixed"}, {"status", 200}, {"body", "[1]"}},
            "OAuth response missing access_token: [1]"},
           {"not JSON", {{"mode", "not_json"}},
            "OAuth response parse: [json.exception.parse_error.101] parse error at line 1, column 1: syntax error "
            "while parsing value - invalid literal; last read: '<'"},
           {"dropped connection", {{"mode", "drop"}}, "OAuth token request failed: Empty reply from server"},
       }) {
    SCOPED_TRACE(name);
    json with_endpoint = fault;
    with_endpoint["endpoint"] = "token";
    standin->control("fault", with_endpoint);
    EXPECT_EQ(token(), std::unexpected(error));
  }
  standin->control("fault", {{"endpoint", "token"}});
  ASSERT_EQ(token(), "standin-token-1");
  standin->control("fault", {{"endpoint", "token"}, {"status", 500}});
  t += 480s;
  EXPECT_FALSE(token());
  t -= 1s;
  EXPECT_EQ(token(), "standin-token-1");  // the failed refetch kept the old token
}

TEST_F(Token, ConnectionRefusedNamesTheFailure) {
  // A port that was free a moment ago.
  int fd = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in addr{.sin_family = AF_INET, .sin_port = 0, .sin_addr = {htonl(INADDR_LOOPBACK)}};
  socklen_t len = sizeof addr;
  ASSERT_EQ(bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
  getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len);
  close(fd);
  std::string origin = "http://127.0.0.1:" + std::to_string(ntohs(addr.sin_port));
  setenv("DIGIKEY_API_ORIGIN", origin.c_str(), 1);
  auto result = token();
  setenv("DIGIKEY_API_ORIGIN", standin->origin().c_str(), 1);
  ASSERT_FALSE(result);
  EXPECT_TRUE(result.error().starts_with("OAuth token request failed: Failed to connect to 127.0.0.1 port "))
      << result.error();
}

TEST_F(Token, BadOriginFailsBeforeAnythingIsSent) {
  setenv("DIGIKEY_API_ORIGIN", "http://example.com", 1);
  auto result = token();
  setenv("DIGIKEY_API_ORIGIN", standin->origin().c_str(), 1);
  EXPECT_EQ(result, std::unexpected<std::string>(
                        "DIGIKEY_API_ORIGIN: plain http is allowed only for a loopback host (127.0.0.0/8, localhost, "
                        "[::1])"));
  EXPECT_EQ(token_requests(), 0u);
}

TEST_F(Token, TheSecretNeverAppearsInAnError) {
  struct Case {
    const char* name;
    json fault;
  };
  for (const auto& [name, fault] : {
           Case{"error echoing the form", {{"status", 400}, {"echo", true}}},
           {"error body with the raw secret", {{"mode", "fixed"}, {"status", 401}, {"body", "bad secret " + SECRET}}},
           {"answer echoing it as JSON", {{"mode", "fixed"}, {"status", 200}, {"body", json{{"got", SECRET}}.dump()}}},
           {"not JSON, starting with the secret", {{"mode", "fixed"}, {"status", 200}, {"body", SECRET + " denied"}}},
       }) {
    SCOPED_TRACE(name);
    json with_endpoint = fault;
    with_endpoint["endpoint"] = "token";
    standin->control("fault", with_endpoint);
    auto result = token();
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().find("s3cr"), std::string::npos) << result.error();
  }
}
