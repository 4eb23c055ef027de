#include <gtest/gtest.h>

#include "digikey/packaging.h"

TEST(MicrosFromJson, RoundsTheExactBinaryValueToMillionths) {
  struct Case { nlohmann::json in; std::optional<Micros> out; };
  for (const auto& [in, out] : {Case{0.00512, 5120}, {0.1, 100000}, {1.48599, 1485990}, {2, 2000000},
                                {0.0000005, 0}, {0.0000015, 2}, {0.0, 0}, {-0.5, std::nullopt},
                                {"0.1", std::nullopt}, {nullptr, std::nullopt}, {1e13, std::nullopt},
                                {-3, std::nullopt}})
    EXPECT_EQ(micros_from_json(in), out) << in.dump();
}

TEST(FormatMicros, FourDecimalsHalfToEven) {
  struct Case { Micros in; const char* out; };
  for (auto [in, out] : {Case{51'200'000, "$51.2000"}, {5120, "$0.0051"}, {5150, "$0.0052"}, {5250, "$0.0052"},
                         {5251, "$0.0053"}, {0, "$0.0000"}, {123'450'000, "$123.4500"}, {-5150, "-$0.0052"},
                         {-40, "$0.0000"}})
    EXPECT_EQ(format_micros(in), out) << in;
}
