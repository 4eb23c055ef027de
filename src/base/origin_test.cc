/*
 * Table tests of parse_web_origin and url_origin. The first test shows that only a bare origin
 * with at most one trailing slash is accepted and that the host keeps its spelling. The second
 * shows url_origin reducing full URLs the way a browser's Origin header does.
 */
#include "base/origin.h"

#include <gtest/gtest.h>

TEST(ParseWebOrigin, AcceptsOnlySchemeHostAndPort) {
  struct Case {
    const char* text;
    std::optional<std::string> origin;  // origin_text of the parts
  };
  for (const auto& [text, origin] : {
           Case{"https://fonts.example.com", "https://fonts.example.com"},
           {"http://127.0.0.1:8080/", "http://127.0.0.1:8080"},
           {"https://[::1]:9000", "https://[::1]:9000"},
           {"https://[2001:DB8::1]", "https://[2001:DB8::1]"},
           {"HTTPS://Fonts.Example.com", "https://Fonts.Example.com"},  // the host keeps its spelling
           {"http://localhost:65535", "http://localhost:65535"},
           {"ftp://fonts.example.com", std::nullopt},
           {"file:///etc/passwd", std::nullopt},
           {"https://", std::nullopt},
           {"https://x.com/fonts", std::nullopt},
           {"https://x.com//", std::nullopt},
           {"https://x.com?x=1", std::nullopt},
           {"https://x.com#top", std::nullopt},
           {"https://x.com');}</style><script>", std::nullopt},
           {"https://user@x.com", std::nullopt},
           {"https://user:pw@x.com", std::nullopt},
           {"https://x.com:", std::nullopt},
           {"https://x.com:0", std::nullopt},
           {"https://x.com:65536", std::nullopt},
           {"https://x.com:8x", std::nullopt},
           {"https://x com", std::nullopt},
           {"https://.x.com", std::nullopt},
           {"https://-x.com", std::nullopt},
           {"https://[::g]", std::nullopt},
           {"fonts.example.com", std::nullopt},
           {"", std::nullopt},
       }) {
    auto parsed = parse_web_origin(text);
    // Each result is compared through origin_text, so a refused input must produce nullopt and an
    // accepted one must produce exactly the expected text.
    EXPECT_EQ(parsed ? std::optional(origin_text(*parsed)) : std::nullopt, origin) << text;
  }
  // The scheme is lower-cased, the host and port are kept as written, and the trailing slash is
  // not part of any field.
  auto parts = parse_web_origin("HTTP://Host.example:8443/");
  ASSERT_TRUE(parts);
  EXPECT_EQ(parts->scheme, "http");
  EXPECT_EQ(parts->host, "Host.example");
  EXPECT_EQ(parts->port, "8443");
}

TEST(UrlOrigin, AsABrowserWritesItInOrigin) {
  struct Case {
    const char* url;
    std::optional<std::string> origin;
  };
  // The cases cover dropping the default port (443 for https, 80 for http), stripping user info
  // and the path, query and fragment, and refusing schemes other than http(s).
  for (const auto& [url, origin] : {
           Case{"http://127.0.0.1:9/", "http://127.0.0.1:9"},
           {"https://9-ws.Example.dev:443/proxy/9/", "https://9-ws.example.dev"},
           {"http://u:p@host:8080?x", "http://host:8080"},
           {"http://[::1]:80/", "http://[::1]"},
           {"HTTP://HOST:443#x", "http://host:443"},
           {"https://h/a/b?c#d", "https://h"},
           {"vscode-webview://abc/", std::nullopt},
           {"not a url", std::nullopt},
           {"", std::nullopt},
       })
    EXPECT_EQ(url_origin(url), origin) << url;
}
