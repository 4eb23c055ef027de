#include "base/origin.h"

#include <gtest/gtest.h>

TEST(PlainWebOrigin, AcceptsOnlySchemeHostAndPort) {
  struct Case {
    const char* text;
    std::optional<std::string> origin;
  };
  for (const auto& [text, origin] : {
           Case{"https://fonts.example.com", "https://fonts.example.com"},
           Case{"http://127.0.0.1:8080/", "http://127.0.0.1:8080"},
           Case{"https://[::1]:9000", "https://[::1]:9000"},
           Case{"ftp://fonts.example.com", std::nullopt},
           Case{"https://", std::nullopt},
           Case{"https://x.com/fonts", std::nullopt},
           Case{"https://x.com');}</style><script>", std::nullopt},
           Case{"https://user@x.com", std::nullopt},
           Case{"fonts.example.com", std::nullopt},
       })
    EXPECT_EQ(plain_web_origin(text), origin) << text;
}
