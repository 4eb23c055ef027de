#include "base/base64.h"

#include <gtest/gtest.h>

TEST(Base64, EncodesWithPadding) {
  struct Case {
    std::string in;
    const char* out;
  };
  for (const auto& [in, out] : {
           Case{"", ""},
           Case{"f", "Zg=="},
           Case{"fo", "Zm8="},
           Case{"foo", "Zm9v"},
           Case{"foobar", "Zm9vYmFy"},
           Case{std::string("\xff\xfe\x00\x3e", 4), "//4APg=="},
       })
    EXPECT_EQ(base64_encode(in), out) << in;
}
