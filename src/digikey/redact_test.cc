/*
 * Checks redact_secret against one table: the raw secret twice, its form-, percent- and
 * JSON-escaped spellings with hex digits in either case, and Base64 with the secret starting zero,
 * one or two bytes into a three-byte group. In the mid-group rows the characters that also carry
 * neighbouring bytes stay, as in "eH***yE=".
 */
#include "digikey/redact.h"

#include <gtest/gtest.h>

TEST(RedactSecret, ReplacesEverySpellingOfTheSecret) {
  struct Case {
    const char* name;
    std::string secret;
    std::string in;
    std::string out;
  };
  // An empty secret returns the text untouched before any spelling is built; the case name is
  // streamed so a failing row names itself.
  for (const auto& [name, secret, in, out] : {
           Case{"raw, twice", "s3cr3t", "a s3cr3t b s3cr3t", "a *** b ***"},
           {"form-encoded echo", "a b&c", "client_secret=a+b%26c&grant_type=x", "client_secret=***&grant_type=x"},
           {"percent-encoded", "a b/c", "path a%20b%2Fc", "path ***"},
           {"percent-encoded, lower-case hex", "a b/c", "path a%20b%2fc", "path ***"},
           {"form-encoded, lower-case hex", "a b&c", "client_secret=a+b%26c", "client_secret=***"},
           {"Base64 of the secret alone", "s3cr3t/Do Not+Show", "Basic czNjcjN0L0RvIE5vdCtTaG93", "Basic ***"},
           {"Base64, secret first in a longer text", "s3cr3t/Do Not+Show", "Basic czNjcjN0L0RvIE5vdCtTaG93IQ==",
            "Basic ***IQ=="},
           {"Base64, secret one byte in", "s3cr3t/Do Not+Show", "Basic eHMzY3IzdC9EbyBOb3QrU2hvdyE=",
            "Basic eH***yE="},
           {"Base64, secret two bytes in", "s3cr3t/Do Not+Show", "Basic eHlzM2NyM3QvRG8gTm90K1Nob3ch",
            "Basic eHl***ch"},
           {"JSON-escaped", "q\"uo\\te", R"({"secret":"q\"uo\\te"})", R"({"secret":"***"})"},
           {"non-ASCII, escaped as JSON", "p\xc3\xa4ss", R"(x "p\u00e4ss")", R"(x "***")"},
           {"no secret", "s3cr3t", "nothing here", "nothing here"},
           {"empty secret changes nothing", "", "text", "text"},
       })
    EXPECT_EQ(redact_secret(in, secret), out) << name;
}
