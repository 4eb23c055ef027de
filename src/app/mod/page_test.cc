#include "app/mod/page.h"

#include <gtest/gtest.h>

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
