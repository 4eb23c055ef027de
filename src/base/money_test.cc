/*
 * Table tests of the money helpers. micros_from_json turns DigiKey's JSON numbers into integer
 * millionths. format_micros and format_unit_micros write amounts back as text, and
 * micros_from_text reads only the exact shapes those two write. The round-trip test ties reader
 * and writers together: a written unit price must read back to the same millionths, and a rounded
 * amount must read back to the same four-decimal text. The last two tests cover other currencies:
 * their code-and-space label, and the reader refusing a currency it was not asked for.
 */
#include <gtest/gtest.h>

#include <limits>

#include "base/money.h"

// The cases pin rounding close to half a millionth (0.0000005 gives 0, 0.0000015 gives 2) and the
// range edge: a trillion dollars is exactly MAX_MICROS, while one dollar more, 1e13 and the
// largest unsigned 64-bit integer are refused, as are negatives, strings and null.
TEST(MicrosFromJson, RoundsTheExactBinaryValueToMillionths) {
  struct Case { nlohmann::json in; std::optional<Micros> out; };
  for (const auto& [in, out] : {Case{0.00512, 5120}, {0.00645, 6450}, {0.1, 100000}, {1.48599, 1485990}, {2, 2000000},
                                {0.0000005, 0}, {0.0000015, 2}, {0.0, 0}, {-0.5, std::nullopt},
                                {"0.1", std::nullopt}, {nullptr, std::nullopt}, {1e13, std::nullopt},
                                {-3, std::nullopt}, {1'000'000'000'000, MAX_MICROS},
                                {1'000'000'000'001, std::nullopt}, {18446744073709551615ULL, std::nullopt}})
    EXPECT_EQ(micros_from_json(in), out) << in.dump();
}

// Half to even at the fourth decimal. 5150 is 0.005150, a tie above 51, so it goes to the even 52.
// 5250 ties at 52 and stays. 5251 is past the tie and gives 53. -40 rounds to zero and loses its
// sign. The largest Micros, 9223372036854.775807, rounds down to .7758 without overflowing.
TEST(FormatMicros, FourDecimalsHalfToEven) {
  struct Case { Micros in; const char* out; };
  for (auto [in, out] : {Case{51'200'000, "$51.2000"}, {5120, "$0.0051"}, {5150, "$0.0052"}, {5250, "$0.0052"},
                         {5251, "$0.0053"}, {6450, "$0.0064"}, {0, "$0.0000"}, {123'450'000, "$123.4500"},
                         {-5150, "-$0.0052"}, {-40, "$0.0000"},
                         {std::numeric_limits<Micros>::max(), "$9223372036854.7758"}})
    EXPECT_EQ(format_micros(in), out) << in;
}

// Trailing zeros are dropped only past the fourth decimal: 38000 keeps "0.0380", while 6450
// becomes "0.00645". Every nonzero millionth digit is kept, down to "$0.000001".
TEST(FormatUnitMicros, ExactWithFourToSixDecimals) {
  struct Case { Micros in; const char* out; };
  for (auto [in, out] : {Case{6450, "$0.00645"}, {38000, "$0.0380"}, {1'200'000, "$1.2000"}, {5120, "$0.00512"},
                         {1, "$0.000001"}, {512, "$0.000512"}, {0, "$0.0000"}, {1'485'990, "$1.48599"},
                         {12'345'678'901, "$12345.678901"}, {MAX_MICROS, "$1000000000000.0000"}, {-6450, "-$0.00645"}})
    EXPECT_EQ(format_unit_micros(in), out) << in;
}

// "$9223372036854.7758" is 9223372036854775800 millionths, which still fits in Micros. ".7759"
// would be 9223372036854775900, which passes the largest int64 of 9223372036854775807, so it is
// refused. Leading zeros, a missing label, a sign, grouping commas, too few or too many decimals
// and a zero past the fourth decimal are all refused.
TEST(MicrosFromText, ReadsWhatTheWritersWriteAndNothingElse) {
  struct Case { const char* text; int max_decimals; std::optional<Micros> out; };
  const Case cases[] = {
      {"$0.0051", 4, 5100},
      {"$12.3450", 4, 12'345'000},
      {"$9223372036854.7758", 4, 9'223'372'036'854'775'800},
      {"$9223372036854.7759", 4, std::nullopt},  // past the range once in millionths
      {"$9223372036854.775808", 6, std::nullopt},
      {"$0.00645", 6, 6450},
      {"$0.000001", 6, 1},
      {"$0.0380", 6, 38000},
      {"$0.00645", 4, std::nullopt},
      {"$0.03800", 6, std::nullopt},  // the writer never leaves a zero past the fourth decimal
      {"$0.0000000", 6, std::nullopt},
      {"$0.10", 4, std::nullopt},
      {"$00.1000", 4, std::nullopt},
      {"$.1000", 4, std::nullopt},
      {"0.1000", 4, std::nullopt},
      {"-$0.1000", 4, std::nullopt},
      {"$+1.1000", 4, std::nullopt},
      {"$1.10 0", 6, std::nullopt},
      {"$1,000.0000", 4, std::nullopt},
      {"$1", 4, std::nullopt},
      {"$", 4, std::nullopt},
      {"", 4, std::nullopt},
      {"$99999999999999999999999.0000", 4, std::nullopt},
  };
  for (const Case& c : cases) EXPECT_EQ(micros_from_text(c.text, c.max_decimals), c.out) << c.text;
}

// Unit prices must come back exactly. A rounded amount can lose up to half a ten-thousandth, so
// its reading is written again and compared as text rather than as millionths.
TEST(MicrosFromText, EveryWrittenAmountReadsBackToItsText) {
  for (Micros m : {Micros{0}, Micros{1}, Micros{6450}, Micros{38000}, Micros{100}, Micros{123'456'789},
                   MAX_MICROS, std::numeric_limits<Micros>::max() - 99}) {
    auto unit = micros_from_text(format_unit_micros(m), 6);
    ASSERT_TRUE(unit) << m;
    EXPECT_EQ(*unit, m);
    auto rounded = micros_from_text(format_micros(m));
    ASSERT_TRUE(rounded) << m;
    EXPECT_EQ(format_micros(*rounded), format_micros(m));
  }
}

// Any code other than USD is written as the code and one space, followed by the same digits a
// dollar amount would have. A minus sign goes after the code but before "$".
TEST(Money, OtherCurrenciesAreTheCodeASpaceAndTheDollarDigits) {
  struct Case { const char* name; std::string text; const char* out; };
  const Case cases[] = {
      {"euro unit price", format_unit_micros(391'200, "EUR"), "EUR 0.3912"},
      {"six-decimal unit price", format_unit_micros(6450, "GBP"), "GBP 0.00645"},
      {"rounded total", format_micros(5150, "CHF"), "CHF 0.0052"},
      {"yen keep four decimals", format_micros(12'000'000, "JPY"), "JPY 12.0000"},
      {"negative after the code", format_micros(-5150, "EUR"), "EUR -0.0052"},
      {"dollars unchanged", format_micros(420'000, "USD"), "$0.4200"},
      {"label of dollars", money_label("USD"), "$"},
      {"label of euros", money_label("EUR"), "EUR "},
  };
  for (const Case& c : cases) EXPECT_EQ(c.text, c.out) << c.name;
}

// The reader wants exactly the label of the currency asked for, followed by exactly one space. It
// takes six decimals only when max_decimals allows them.
TEST(MicrosFromText, ReadsOnlyTheCurrencyAsked) {
  struct Case { const char* text; const char* currency; std::optional<Micros> out; };
  const Case cases[] = {
      {"EUR 0.3912", "EUR", 391'200},
      {"EUR 0.00645", "EUR", std::nullopt},  // unit decimals only when asked for
      {"$0.3912", "EUR", std::nullopt},      // dollars are not euros
      {"EUR 0.3912", "USD", std::nullopt},
      {"GBP 0.3912", "EUR", std::nullopt},
      {"EUR0.3912", "EUR", std::nullopt},
      {"EUR  0.3912", "EUR", std::nullopt},
      {"EUR -0.3912", "EUR", std::nullopt},
      {"EUR ", "EUR", std::nullopt},
  };
  for (const Case& c : cases) EXPECT_EQ(micros_from_text(c.text, 4, c.currency), c.out) << c.text << " in " << c.currency;
  EXPECT_EQ(micros_from_text(format_unit_micros(6450, "SEK"), 6, "SEK"), 6450);
}
