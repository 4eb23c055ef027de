#include "base/decimal.h"

#include <gtest/gtest.h>

TEST(ReadDecimal, DigitsOnlyWithOptionalPlusAndLeadingZerosAsDecimal) {
  struct Case {
    std::string text;
    uint64_t max;
    std::optional<uint64_t> value;
  };
  const std::optional<uint64_t> none;
  for (const auto& [text, max, value] : {
           Case{"0", 65535, 0},
           {"8080", 65535, 8080},
           {"010", 65535, 10},
           {"08080", 65535, 8080},
           {"0000000000000000000000000065535", 65535, 65535},
           {"+7", 65535, 7},
           {"+007", 65535, 7},
           {"65535", 65535, 65535},
           {"65536", 65535, none},
           {"4294967295", 4294967295u, 4294967295u},
           {"4294967296", 4294967295u, none},
           {"18446744073709551615", UINT64_MAX, UINT64_MAX},
           {"18446744073709551616", UINT64_MAX, none},
           {"99999999999999999999999", 65535, none},
           {"7", 5, none},
           {"5", 5, 5},
           {"0x4e20", 65535, none},
           {"0X10", 65535, none},
           {"1e3", 65535, none},
           {"", 65535, none},
           {"+", 65535, none},
           {"++7", 65535, none},
           {"-0", 65535, none},
           {"-1", 65535, none},
           {" 7", 65535, none},
           {"7 ", 65535, none},
           {"\t7", 65535, none},
           {"7\n", 65535, none},
           {"1_000", 65535, none},
           {"1,000", 65535, none},
           {"1.0", 65535, none},
           {"\xd9\xa3", 65535, none},  // ARABIC-INDIC DIGIT THREE is not an ASCII digit
           {std::string("1\0" "2", 3), 65535, none},
       })
    EXPECT_EQ(read_decimal(text, max), value) << '"' << text << '"';
}
