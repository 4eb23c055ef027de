/*
 * Tests the roff output behind the manual page. Escaping is checked case by case, pairing input
 * text with the exact roff expected. The page built from the command tree is checked for whole
 * option entries, including the default, environment variable and allowed values of each.
 */
#include "install/manpage.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "main/command_tree.h"

using ::testing::HasSubstr;

TEST(RoffEscape, KeepsTextLiteralAndAscii) {
  struct Case {
    const char* in;
    const char* out;
  };
  // Hyphens become \-, a backslash becomes \e, and a . or ' opening any line gets \& before it.
  // Non-ASCII characters become \[uXXXX], while a bad or truncated UTF-8 sequence becomes
  // \[uFFFD].
  const Case cases[] = {
      {"--in-stock-only", "\\-\\-in\\-stock\\-only"},
      {"C:\\path", "C:\\epath"},
      {".hidden line", "\\&.hidden line"},
      {"a\n'quoted\n.x", "a\n\\&'quoted\n\\&.x"},
      {"no. 'inside' lines", "no. 'inside' lines"},
      {"\xC2\xB5" "F \xE2\x80\x94 ok", "\\[u00B5]F \\[u2014] ok"},
      {"\xF0\x9F\x98\x80", "\\[u1F600]"},
      {"bad \xFF byte", "bad \\[uFFFD] byte"},
      {"cut \xE2\x80", "cut \\[uFFFD]"},
  };
  for (const auto& c : cases) EXPECT_EQ(roff_escape(c.in), c.out) << c.in;
}

TEST(ManualPage, DescribesOptionsWithDefaultsAndVariables) {
  auto tree = build_command_tree();
  const std::string page = manual_page(tree_view(*tree));
  // An option without help of its own (part --api) borrows the help of its namesake.
  const size_t part = page.find(".SS part\n"), health = page.find(".SS health\n");
  ASSERT_LT(part, health);
  EXPECT_THAT(page.substr(part, health - part),
              HasSubstr("\\fB\\-\\-api\\fR \\fIAPI\\fR\nBackend URL (defaults to $DIGIKEY_API or http://127.0.0.1:8777).\n"
                        "Environment: \\fBDIGIKEY_API\\fR.\n"));
  EXPECT_THAT(page, HasSubstr("\\fB\\-\\-port\\fR \\fIPORT\\fR\nPort to listen on.\nDefault: 8777.\n"
                              "Environment: \\fBDIGIKEY_PORT\\fR.\n"));
  EXPECT_THAT(page, HasSubstr("\\fB\\-\\-demo\\fR\n"));
  EXPECT_THAT(page, HasSubstr("Environment: \\fBORVANE_DEMO\\fR.\n"));
  // A positional with fixed choices lists them after "One of:".
  EXPECT_THAT(page, HasSubstr("\\fISHELL\\fR\nOne of: bash, elvish, fish, powershell, zsh.\n"));
}
