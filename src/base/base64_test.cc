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

TEST(Base64Decode, ReadsWhatBase64EncodeWrites) {
  // Every length modulo three, and every byte value, NUL and high bytes included.
  std::string all;
  for (int b = 0; b < 256; ++b) all += char(b);
  for (std::string bytes : {std::string(), std::string("a"), std::string("ab"), std::string("abc"), all,
                            std::string("\xff\xfe" "R\0e\0f\0", 8)}) {
    auto decoded = base64_decode(base64_encode(bytes));
    ASSERT_TRUE(decoded) << base64_encode(bytes);
    EXPECT_EQ(*decoded, bytes) << base64_encode(bytes);
  }
}

TEST(Base64Decode, RefusesTextThatIsNotBase64) {
  struct Case {
    const char* name;
    const char* text;
  };
  for (auto [name, text] : {Case{"length not a multiple of 4", "QUJD="}, {"missing padding", "QQ"},
                            {"padding in the middle", "QQ==QUJD"}, {"padding before a character", "QU=D"},
                            {"line break", "QUJD\nQUJD"}, {"URL-safe alphabet", "-_-_"}, {"space", "QU D"},
                            {"three padding characters", "Q==="}})
    EXPECT_FALSE(base64_decode(text)) << name;
}
