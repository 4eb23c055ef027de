/*
 * Checks parse_api_origin against a table of accepted and refused inputs, and api_origin_from_env
 * against settings written with setenv. Expected errors are compared as exact text, so the two
 * messages below must match api_origin.cc word for word. The environment test changes process-wide
 * state and unsets the variable again at its end.
 */
#include "digikey/api_origin.h"

#include <gtest/gtest.h>

#include <cstdlib>

namespace {
const char* NOT_AN_ORIGIN =
    "DIGIKEY_API_ORIGIN must be an origin such as https://api.digikey.com "
    "(scheme://host[:port], no path, query or user info)";
const char* NOT_LOOPBACK =
    "DIGIKEY_API_ORIGIN: plain http is allowed only for a loopback host (127.0.0.0/8, localhost, [::1])";
}  // namespace

TEST(ParseApiOrigin, AcceptsOriginsAndHttpOnlyOnLoopback) {
  struct Case {
    const char* in;
    Result<std::string> out;
  };
  // bad builds the error side of a Result from a message, so an error row compares equal to what
  // parse_api_origin returns.
  auto bad = [](const char* message) { return std::unexpected<std::string>(message); };
  for (const auto& [in, out] : {
           // The first row is spelled Case{...} so the braced list deduces as an initializer_list
           // of Case and the other rows convert. The expected values show the scheme lower-cased
           // and one trailing slash dropped, while the host keeps its case, as in LocalHost.
           Case{"https://api.digikey.com", "https://api.digikey.com"},
           {"https://sandbox-api.digikey.com:8443", "https://sandbox-api.digikey.com:8443"},
           {"HTTPS://api.digikey.com/", "https://api.digikey.com"},
           {"https://[2001:db8::1]:443", "https://[2001:db8::1]:443"},
           {"http://127.0.0.1:8080", "http://127.0.0.1:8080"},
           {"http://127.255.0.9", "http://127.255.0.9"},
           {"http://localhost:1", "http://localhost:1"},
           {"http://LocalHost", "http://LocalHost"},
           {"http://[::1]:9000", "http://[::1]:9000"},
           {"http://api.digikey.com", bad(NOT_LOOPBACK)},
           {"http://128.0.0.1", bad(NOT_LOOPBACK)},
           {"http://10.0.0.1:80", bad(NOT_LOOPBACK)},
           {"http://127.0.0.1.evil.example", bad(NOT_LOOPBACK)},
           {"http://localhost.evil.example", bad(NOT_LOOPBACK)},
           {"http://127.1", bad(NOT_LOOPBACK)},
           {"http://127.0.0.256", bad(NOT_LOOPBACK)},
           {"http://[::2]", bad(NOT_LOOPBACK)},
           {"https://api.digikey.com/products", bad(NOT_AN_ORIGIN)},
           {"https://api.digikey.com?x=1", bad(NOT_AN_ORIGIN)},
           {"https://api.digikey.com#top", bad(NOT_AN_ORIGIN)},
           {"https://user:pw@api.digikey.com", bad(NOT_AN_ORIGIN)},
           {"http://127.0.0.1@evil.example", bad(NOT_AN_ORIGIN)},
           {"https://api.digikey.com:", bad(NOT_AN_ORIGIN)},
           {"https://api.digikey.com:0", bad(NOT_AN_ORIGIN)},
           {"https://api.digikey.com:65536", bad(NOT_AN_ORIGIN)},
           {"https://api.digikey.com:8x", bad(NOT_AN_ORIGIN)},
           {"https://", bad(NOT_AN_ORIGIN)},
           {"https://api digikey.com", bad(NOT_AN_ORIGIN)},
           {"ftp://127.0.0.1", bad(NOT_AN_ORIGIN)},
           {"file:///etc/passwd", bad(NOT_AN_ORIGIN)},
           {"api.digikey.com", bad(NOT_AN_ORIGIN)},
           {"", bad(NOT_AN_ORIGIN)},
       })
    EXPECT_EQ(parse_api_origin(in), out) << in;
}

TEST(ApiOriginFromEnv, DefaultsToProductionAndChecksTheSetting) {
  unsetenv("DIGIKEY_API_ORIGIN");
  EXPECT_EQ(api_origin_from_env(), "https://api.digikey.com");
  setenv("DIGIKEY_API_ORIGIN", "", 1);
  EXPECT_EQ(api_origin_from_env(), "https://api.digikey.com");
  setenv("DIGIKEY_API_ORIGIN", "http://example.com", 1);
  EXPECT_EQ(api_origin_from_env(), std::unexpected<std::string>(NOT_LOOPBACK));
  // The trailing slash is dropped, so each endpoint below gets exactly one slash before its path.
  setenv("DIGIKEY_API_ORIGIN", "http://127.0.0.1:5/", 1);
  auto origin = api_origin_from_env();
  ASSERT_TRUE(origin);
  EXPECT_EQ(token_url(*origin), "http://127.0.0.1:5/v1/oauth2/token");
  EXPECT_EQ(api_base(*origin), "http://127.0.0.1:5/products/v4");
  // Not valid text is refused, never taken for unset (which would mean production).
  setenv("DIGIKEY_API_ORIGIN", "http://127.0.0.1:5\xff", 1);
  EXPECT_FALSE(api_origin_from_env());
  setenv("DIGIKEY_API_ORIGIN", "\xff", 1);
  EXPECT_FALSE(api_origin_from_env());
  unsetenv("DIGIKEY_API_ORIGIN");
}
