/*
 * Tests font_face_rules against its exact CSS, and font_origin_setting against environment values,
 * capturing standard error to see which values warn.
 */
#include "base/web_fonts.h"

#include <gtest/gtest.h>

#include <cstdlib>

// Sources keep their listed order and are joined by commas. No faces gives an empty string.
TEST(FontFaceRules, OneRulePerFaceWithEverySource) {
  const FontFace faces[] = {
      {"Satoshi", "600 900", {"/fonts/s-700.woff2"}},
      {"Familjen Grotesk", "600", {"/fonts/f-600.woff2", "/fonts/f-500.woff2"}},
  };
  EXPECT_EQ(font_face_rules("https://f.example", faces),
            "@font-face{font-family:'Satoshi';font-style:normal;font-weight:600 900;font-display:swap;"
            "src:url('https://f.example/fonts/s-700.woff2') format('woff2')}"
            "@font-face{font-family:'Familjen Grotesk';font-style:normal;font-weight:600;font-display:swap;"
            "src:url('https://f.example/fonts/f-600.woff2') format('woff2'),"
            "url('https://f.example/fonts/f-500.woff2') format('woff2')}");
  EXPECT_EQ(font_face_rules("https://f.example", {}), "");
}

// A value that is not valid text reads as unset, so it gives nothing without a warning.
TEST(FontOriginSetting, OnlyAPlainOriginGetsIntoAPage) {
  struct Case {
    const char* value;  // nullptr: unset
    std::optional<std::string> origin;
    bool warned;
  };
  for (const auto& [value, origin, warned] : {
           Case{nullptr, std::nullopt, false},
           {"", std::nullopt, false},
           {"https://fonts.example.com/", "https://fonts.example.com", false},
           {"http://127.0.0.1:8080", "http://127.0.0.1:8080", false},
           {"x')</style><script>alert(1)</script>", std::nullopt, true},
           {"https://fonts.example.com/fonts", std::nullopt, true},
           {"https://fonts.example.com\xff", std::nullopt, false},  // not text: as if unset
       }) {
    if (value)
      setenv("ORVANE_FONT_ORIGIN", value, 1);
    else
      unsetenv("ORVANE_FONT_ORIGIN");
    // Standard error is captured around the call alone, so the warning line can be compared whole.
    testing::internal::CaptureStderr();
    auto got = font_origin_setting();
    std::string err = testing::internal::GetCapturedStderr();
    EXPECT_EQ(got, origin) << (value ? value : "(unset)");
    EXPECT_EQ(err, warned ? "WARN: ORVANE_FONT_ORIGIN is not an http(s)://host[:port] origin; the page loads no web "
                            "fonts\n"
                          : "")
        << (value ? value : "(unset)");
  }
  // The variable is cleared at the end so later tests do not see the last value.
  unsetenv("ORVANE_FONT_ORIGIN");
}
