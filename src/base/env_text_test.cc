#include "base/env_text.h"

#include <gtest/gtest.h>

#include <cstdlib>

TEST(EnvText, UnsetAndNotValidTextReadAsNothing) {
  struct Case {
    const char* value;  // nullptr: unset
    std::optional<std::string> read;
  };
  for (const auto& [value, read] : {
           Case{nullptr, std::nullopt},
           {"", ""},
           {"client-id", "client-id"},
           {"\xc2\xb5", "\xc2\xb5"},
           {"\xff", std::nullopt},
           {"ok\xc3\x28", std::nullopt},
       }) {
    if (value)
      setenv("ORVANE_ENV_TEXT_TEST", value, 1);
    else
      unsetenv("ORVANE_ENV_TEXT_TEST");
    EXPECT_EQ(env_value("ORVANE_ENV_TEXT_TEST"), read) << (value ? value : "(unset)");
    EXPECT_EQ(env_text("ORVANE_ENV_TEXT_TEST"), read.value_or("")) << (value ? value : "(unset)");
  }
  unsetenv("ORVANE_ENV_TEXT_TEST");
}
