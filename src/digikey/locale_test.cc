#include "digikey/locale.h"

#include <gtest/gtest.h>

#include <cstdlib>

#include "digikey/component.h"

using nlohmann::json;

TEST(CheckedLocale, TakesDigikeysValuesInAnyCaseAndRefusesTheRest) {
  struct Case {
    const char* name;
    DigikeyLocale in;
    Result<DigikeyLocale> out;
  };
  const std::string currencies =
      "USD, CAD, JPY, GBP, EUR, HKD, SGD, TWD, KRW, AUD, NZD, INR, DKK, NOK, SEK, ILS, CNY, PLN, CHF, CZK, HUF, RON, "
      "ZAR, MYR, THB, PHP";
  const Case cases[] = {
      {"the default", {}, DigikeyLocale{}},
      {"germany", {"DE", "de", "EUR"}, DigikeyLocale{"DE", "de", "EUR"}},
      {"spelled loosely", {"uk", "EN", "gbp"}, DigikeyLocale{"UK", "en", "GBP"}},
      {"chinese, simplified", {"CN", "ZHS", "CNY"}, DigikeyLocale{"CN", "zhs", "CNY"}},
      {"unknown currency", {"US", "en", "XYZ"},
       std::unexpected("unsupported currency 'XYZ'; DigiKey prices in " + currencies)},
      {"empty currency", {"US", "en", ""}, std::unexpected("unsupported currency ''; DigiKey prices in " + currencies)},
      {"currency with a space", {"US", "en", "EUR "},
       std::unexpected("unsupported currency 'EUR '; DigiKey prices in " + currencies)},
      {"control characters not echoed", {"US", "en", "X\r\nY"},
       std::unexpected("unsupported currency 'XY'; DigiKey prices in " + currencies)},
      {"unknown site", {"ZZ", "en", "USD"}, std::unexpected(std::string("unsupported site 'ZZ'; DigiKey has the sites "
                                                                        "US, CA, JP, UK, DE, AT, BE, DK, FI, GR, IE, "
                                                                        "IT, LU, NL, NO, PT, ES, KR, HK, SG, CN, TW, "
                                                                        "AU, FR, IN, NZ, SE, MX, CH, IL, PL, SK, SI, "
                                                                        "LV, LT, EE, CZ, HU, BG, MY, ZA, RO, TH, PH"))},
      {"unknown language", {"US", "xx", "USD"},
       std::unexpected(std::string("unsupported language 'xx'; DigiKey answers in en, ja, de, fr, ko, zhs, zht, it, "
                                   "es, he, nl, sv, pl, fi, da, no"))},
  };
  for (const Case& c : cases) EXPECT_EQ(checked_locale(c.in), c.out) << c.name;
}

TEST(CheckedLocale, ARefusalNeverEchoesALongOrBrokenValueWhole) {
  auto refused = checked_currency(std::string(5000, 'A') + "\xff");
  ASSERT_FALSE(refused);
  EXPECT_LT(refused.error().size(), 300u);
  auto broken = checked_site("\xff\xfe");
  ASSERT_FALSE(broken);
  EXPECT_TRUE(broken.error().starts_with("unsupported site '\xef\xbf\xbd")) << broken.error();
}

TEST(LocaleFromEnv, ReadsTheThreeSettingsOverTheDefaults) {
  struct Case {
    const char* name;
    const char* site;
    const char* language;
    const char* currency;
    Result<DigikeyLocale> out;
  };
  const Case cases[] = {
      {"none set", nullptr, nullptr, nullptr, DigikeyLocale{}},
      {"all set", "de", "DE", "eur", DigikeyLocale{"DE", "de", "EUR"}},
      {"currency alone", nullptr, nullptr, "GBP", DigikeyLocale{"US", "en", "GBP"}},
      {"empty is unset", "", " ", "", DigikeyLocale{}},
      {"refused", "US", "en", "bitcoin",
       std::unexpected(std::string("unsupported currency 'bitcoin'; DigiKey prices in USD, CAD, JPY, GBP, EUR, HKD, "
                                   "SGD, TWD, KRW, AUD, NZD, INR, DKK, NOK, SEK, ILS, CNY, PLN, CHF, CZK, HUF, RON, "
                                   "ZAR, MYR, THB, PHP"))},
  };
  for (const Case& c : cases) {
    for (auto [name, value] : {std::pair{"DIGIKEY_LOCALE_SITE", c.site}, {"DIGIKEY_LOCALE_LANGUAGE", c.language},
                               {"DIGIKEY_LOCALE_CURRENCY", c.currency}})
      value ? setenv(name, value, 1) : unsetenv(name);
    EXPECT_EQ(locale_from_env(), c.out) << c.name;
  }
  setenv("DIGIKEY_LOCALE_CURRENCY", "\xff", 1);
  EXPECT_EQ(locale_from_env(), std::unexpected(std::string("DIGIKEY_LOCALE_CURRENCY is not valid UTF-8")));
  for (const char* name : {"DIGIKEY_LOCALE_SITE", "DIGIKEY_LOCALE_LANGUAGE", "DIGIKEY_LOCALE_CURRENCY"}) unsetenv(name);
}

TEST(SearchResultJson, TheLocaleRoundTripsAndABadOneIsRefused) {
  SearchResult euro{.count = 0, .query = "LM317", .locale = DigikeyLocale{"DE", "de", "EUR"}};
  EXPECT_EQ(to_json(euro).dump(),
            R"({"components":[],"count":0,"locale":{"currency":"EUR","language":"de","site":"DE"},"query":"LM317"})");
  EXPECT_EQ(search_result_from_json(to_json(euro)), euro);
  EXPECT_FALSE(to_json(SearchResult{.query = "LM317"}).contains("locale"));

  json bad = to_json(euro);
  bad["locale"]["currency"] = "XYZ";
  EXPECT_FALSE(search_result_from_json(bad));
  bad["locale"] = "EUR";
  EXPECT_FALSE(search_result_from_json(bad));
}
