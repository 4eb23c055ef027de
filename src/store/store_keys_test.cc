/*
 * Checks how the store names its keys: key_hash turns text into a fixed 16-hex-digit string,
 * key_prefix builds a per-locale prefix, and answer_kind keys answers by origin.
 */
#include "store/store_keys.h"

#include <gtest/gtest.h>

TEST(KeyHash, IsFnv1aIn16HexDigits) {
  struct Case {
    const char* text;
    const char* hash;
  };
  // Other instances, other builds and the tests that look into Redis compute the same names.
  for (auto [text, hash] : {Case{"", "cbf29ce484222325"}, {"a", "af63dc4c8601ec8c"}, {"foobar", "85944171f73967e8"}})
    EXPECT_EQ(key_hash(text), hash) << text;
}

TEST(KeyPrefix, TheDefaultLocaleKeepsItsKeysAndEveryOtherHasItsOwn) {
  struct Case {
    const char* name;
    DigikeyLocale locale;
    const char* prefix;
  };
  // An empty locale gives the bare "s:" prefix; a set locale inserts "@" and its three fields
  // joined by slashes before the colon, e.g. DE, de, EUR gives s@DE/de/EUR:.
  const Case cases[] = {
      {"default: as before", {}, "s:"},
      {"euros", {"DE", "de", "EUR"}, "s@DE/de/EUR:"},
      {"dollars on another site", {"CA", "en", "USD"}, "s@CA/en/USD:"},
      {"another language", {"US", "ja", "USD"}, "s@US/ja/USD:"},
  };
  for (const Case& c : cases) EXPECT_EQ(key_prefix("s", c.locale), c.prefix) << c.name;
}

TEST(AnswerKind, KeepsTheDemoAndEachOriginApart) {
  EXPECT_EQ(answer_kind(std::nullopt), "demo-answer");
  // Each origin maps to "answer:" plus its hash, so equal origins share a kind and different hosts
  // never collide with each other or the demo.
  const std::string production = answer_kind("https://api.digikey.com");
  EXPECT_EQ(production, "answer:" + key_hash("https://api.digikey.com"));
  EXPECT_NE(production, answer_kind("https://sandbox-api.digikey.com"));
  EXPECT_EQ(production, answer_kind("https://api.digikey.com"));
}
