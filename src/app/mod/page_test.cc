#include "app/mod/page.h"

#include <gtest/gtest.h>

TEST(Page, FontOriginAcceptsOnlyPlainOrigins) {
  struct Case {
    const char* setting;
    std::optional<std::string> origin;
  };
  for (const auto& [setting, origin] : {
           Case{"https://fonts.example.com", "https://fonts.example.com"},
           Case{"http://127.0.0.1:8080/", "http://127.0.0.1:8080"},
           Case{"https://[::1]:9000", "https://[::1]:9000"},
           Case{"ftp://fonts.example.com", std::nullopt},
           Case{"https://", std::nullopt},
           Case{"https://x.com/fonts", std::nullopt},
           Case{"https://x.com');}</style><script>", std::nullopt},
           Case{"fonts.example.com", std::nullopt},
       })
    EXPECT_EQ(font_origin(setting), origin) << setting;
}

TEST(Page, FontFacesOnlyWithAnOrigin) {
  std::string bare = render_page(std::nullopt);
  EXPECT_EQ(bare.find("{{FONT_FACES}}"), std::string::npos);
  EXPECT_EQ(bare.find("@font-face"), std::string::npos);
  EXPECT_EQ(bare.find("url("), std::string::npos);

  std::string fonts = render_page("https://f.example");
  EXPECT_NE(fonts.find("url('https://f.example/fonts/satoshi/satoshi-700-normal.woff2') format('woff2')"),
            std::string::npos);
  EXPECT_NE(fonts.find("font-family:'Familjen Grotesk';font-style:normal;font-weight:600;font-display:swap;"
                       "src:url('https://f.example/fonts/familjen-grotesk/familjen-grotesk-latin-600-normal.woff2') "
                       "format('woff2'),url('https://f.example/fonts/familjen-grotesk/"
                       "familjen-grotesk-latin-500-normal.woff2') format('woff2')}"),
            std::string::npos);
}
