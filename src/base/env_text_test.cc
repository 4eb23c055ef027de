#include "base/env_text.h"

#include <gtest/gtest.h>

#include <cstdlib>

TEST(EnvText, UnsetAndNotValidTextAreNothing) {
  struct Case {
    const char* name;
    const char* value;  // null: unset
    std::optional<std::string> text;
    bool set;
  };
  const std::optional<std::string> none;
  for (const auto& [name, value, text, set] : {
           Case{"unset", nullptr, none, false},
           {"empty", "", "", true},
           {"plain", "abc", "abc", true},
           {"UTF-8", "\xc2\xb5" "F", "\xc2\xb5" "F", true},
           {"stray byte", "\xff", none, true},
           {"truncated sequence", "ab\xc2", none, true},
           {"overlong slash", "\xc0\xaf", none, true},
           {"surrogate", "\xed\xa0\x80", none, true},
       }) {
    if (value) setenv("ORVANE_ENV_TEXT_TEST", value, 1);
    else unsetenv("ORVANE_ENV_TEXT_TEST");
    EXPECT_EQ(env_text("ORVANE_ENV_TEXT_TEST"), text) << name;
    EXPECT_EQ(env_is_set("ORVANE_ENV_TEXT_TEST"), set) << name;
  }
  unsetenv("ORVANE_ENV_TEXT_TEST");
}
