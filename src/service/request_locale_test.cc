#include "service/request_locale.h"

#include <gtest/gtest.h>

#include "service/health.h"

using nlohmann::json;

TEST(RequestLocale, TheRequestNamesWhatItWantsOverTheServicesDefault) {
  const DigikeyLocale euro{"DE", "de", "EUR"};
  struct Case {
    const char* name;
    DigikeyLocale base;
    bool demo;
    LocaleChoice choice;
    Result<DigikeyLocale> out;
  };
  const Case cases[] = {
      {"nothing named", {}, false, {}, DigikeyLocale{}},
      {"the service's default", euro, false, {}, euro},
      {"empty values leave the default", euro, false, {"", "", ""}, euro},
      {"only the currency", euro, false, {.currency = "gbp"}, DigikeyLocale{"DE", "de", "GBP"}},
      {"back to dollars", euro, false, {"US", "en", "USD"}, DigikeyLocale{}},
      {"refused", {}, false, {.currency = "XYZ"},
       std::unexpected(std::string("unsupported currency 'XYZ'; DigiKey prices in USD, CAD, JPY, GBP, EUR, HKD, SGD, "
                                   "TWD, KRW, AUD, NZD, INR, DKK, NOK, SEK, ILS, CNY, PLN, CHF, CZK, HUF, RON, ZAR, "
                                   "MYR, THB, PHP"))},
      {"the demo in dollars", {}, true, {.site = "DE", .currency = "USD"}, DigikeyLocale{"DE", "en", "USD"}},
      {"the demo in euros", {}, true, {.currency = "EUR"}, std::unexpected(std::string(DEMO_DOLLARS_ONLY))},
      {"the demo: an unknown currency says so first", {}, true, {.currency = "XYZ"},
       std::unexpected(std::string("unsupported currency 'XYZ'; DigiKey prices in USD, CAD, JPY, GBP, EUR, HKD, SGD, "
                                   "TWD, KRW, AUD, NZD, INR, DKK, NOK, SEK, ILS, CNY, PLN, CHF, CZK, HUF, RON, ZAR, "
                                   "MYR, THB, PHP"))},
  };
  for (const Case& c : cases) EXPECT_EQ(request_locale(c.base, c.demo, c.choice), c.out) << c.name;
}

TEST(RequestLocale, BodyMembersMustBeTextsAndQueryValuesAreTakenAsGiven) {
  struct Case {
    const char* name;
    json body;
    Result<LocaleChoice> out;
  };
  const Case cases[] = {
      {"none", json::object(), LocaleChoice{}},
      {"all three", {{"site", "DE"}, {"language", "de"}, {"currency", "EUR"}}, LocaleChoice{"DE", "de", "EUR"}},
      {"null is none", {{"currency", nullptr}}, LocaleChoice{}},
      {"a number", {{"currency", 978}}, std::unexpected(std::string("currency must be a string"))},
      {"an object", {{"site", json::object()}}, std::unexpected(std::string("site must be a string"))},
  };
  for (const Case& c : cases) EXPECT_EQ(body_locale_choice(c.body), c.out) << c.name;
  EXPECT_EQ(query_locale_choice({{"keyword", "x"}, {"currency", "EUR"}}), (LocaleChoice{.currency = "EUR"}));
}

TEST(Health, StatesADefaultLocaleOnlyWhenOneIsSet) {
  ResponseCache cache;
  EXPECT_FALSE(health_report(true, cache, std::nullopt, false).body.contains("locale"));
  EXPECT_EQ(health_report(true, cache, std::nullopt, false, {}, DigikeyLocale{"UK", "en", "GBP"}).body["locale"],
            json::parse(R"({"currency":"GBP","language":"en","site":"UK"})"));
}
