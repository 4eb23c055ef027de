/*
 * Runs digikey_client_from_env once per row after setting or unsetting its three variables. It
 * then checks the credentials, has_credentials, the stored origin and that no token is held yet.
 * Variables are process-wide, so the loop writes all three for every row and unsets them at the
 * end.
 */
#include "digikey/client.h"

#include <gtest/gtest.h>

#include <cstdlib>

TEST(DigikeyClientFromEnv, ReadsTheCredentialsAndTheOriginOnce) {
  struct Case {
    const char* name;
    const char* id;      // nullptr: unset
    const char* secret;
    const char* origin;
    DigikeyCredentials credentials;
    bool configured;
    Result<std::string> api_origin;
  };
  // An id that is not valid text reads as empty and only leaves the client unconfigured. A bad
  // origin is instead kept in client.origin as an error.
  const Case cases[] = {
      {"nothing set", nullptr, nullptr, nullptr, {"", ""}, false, "https://api.digikey.com"},
      {"both set", "id", "s3cret", "", {"id", "s3cret"}, true, "https://api.digikey.com"},
      {"secret only", nullptr, "s3cret", nullptr, {"", "s3cret"}, false, "https://api.digikey.com"},
      {"id not text counts as unset", "\xff", "s3cret", nullptr, {"", "s3cret"}, false, "https://api.digikey.com"},
      {"stand-in origin", "id", "s", "http://127.0.0.1:5/", {"id", "s"}, true, "http://127.0.0.1:5"},
      {"bad origin kept as the answer", "id", "s", "http://example.com", {"id", "s"}, true,
       std::unexpected(
           "DIGIKEY_API_ORIGIN: plain http is allowed only for a loopback host (127.0.0.0/8, localhost, [::1])")},
  };
  auto put = [](const char* name, const char* value) {
    if (value)
      setenv(name, value, 1);
    else
      unsetenv(name);
  };
  for (const auto& c : cases) {
    put("DIGIKEY_CLIENT_ID", c.id);
    put("DIGIKEY_CLIENT_SECRET", c.secret);
    put("DIGIKEY_API_ORIGIN", c.origin);
    DigikeyClient client = digikey_client_from_env();
    EXPECT_EQ(client.credentials.client_id, c.credentials.client_id) << c.name;
    EXPECT_EQ(client.credentials.client_secret, c.credentials.client_secret) << c.name;
    EXPECT_EQ(has_credentials(client.credentials), c.configured) << c.name;
    EXPECT_EQ(client.origin, c.api_origin) << c.name;
    EXPECT_FALSE(client.token.token.has_value()) << c.name;
  }
  for (const char* name : {"DIGIKEY_CLIENT_ID", "DIGIKEY_CLIENT_SECRET", "DIGIKEY_API_ORIGIN"}) unsetenv(name);
}
