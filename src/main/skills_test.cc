// The skill documents against the program they describe.
#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <regex>
#include <sstream>

#include "BUILD_SKILL_DOC.h"
#include "MAIN_SKILL_DOC.h"
#include "main/command_tree.h"

namespace {

// The text of "### {name}" up to the next heading of the same or a higher level.
std::string section(std::string_view doc, const std::string& name) {
  // The newlines on both sides keep "### part" from matching a longer heading that merely starts
  // with that name.
  const std::string heading = "\n### " + name + "\n";
  auto start = doc.find(heading);
  // A missing heading gives an empty text, which the callers assert against.
  if (start == std::string_view::npos) return "";
  start += heading.size();
  // The section ends at the nearer of the next level-three or level-two heading; when neither
  // follows, both finds are npos and the section runs to the end of the document.
  auto end = std::min(doc.find("\n### ", start), doc.find("\n## ", start));
  return std::string(doc.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start));
}

std::string source_file(const std::string& path) {
  // An unreadable file yields an empty text, so the regex search below fails instead of reading
  // stale data.
  std::ifstream in(std::string(ORVANE_SOURCE_DIR) + "/" + path);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

}  // namespace

TEST(MainSkill, EveryCommandHasAnOptionTableWithAllItsArguments) {
  auto tree = build_command_tree();
  for (const char* name : {"search", "part", "app", "serve", "health", "bom", "substitutes", "mcp"}) {
    SCOPED_TRACE(name);
    const std::string text = section(MAIN_SKILL_DOC, name);
    ASSERT_FALSE(text.empty());
    EXPECT_NE(text.find("| Option | Meaning | Default |\n|---|---|---|\n"), std::string::npos);
    // Each option of the subcommand except --help must open a table row, written as a backtick
    // followed by the option's name.
    for (const CLI::Option* opt : tree->app.get_subcommand(name)->get_options()) {
      if (opt->get_name() == "--help") continue;
      const std::string cell = "\n| `" + opt->get_name();
      EXPECT_NE(text.find(cell), std::string::npos) << opt->get_name();
    }
  }
}

TEST(MainSkill, TellsWhichRequestsTheAppRefuses) {
  const std::string text = section(MAIN_SKILL_DOC, "app");
  for (const char* words : {"foreign `Origin`", "foreign `Host`", "`127.0.0.1:PORT`", "`localhost:PORT`",
                            "`VSCODE_PROXY_URI`", "`Sec-Fetch-Site: cross-site`"})
    EXPECT_NE(text.find(words), std::string::npos) << words;
  // The app section must not claim that POST requests are refused.
  EXPECT_EQ(text.find("refuses `POST` requests"), std::string::npos);
}

TEST(BuildSkill, PlacesTheVersionWhereTheBuildReadsIt) {
  const std::string_view doc = BUILD_SKILL_DOC;
  // The build document must not point at command_tree.h or PROGRAM_VERSION for the version.
  EXPECT_EQ(doc.find("command_tree.h"), std::string_view::npos);
  EXPECT_EQ(doc.find("PROGRAM_VERSION"), std::string_view::npos);
  EXPECT_NE(doc.find("`project(orvane_digikey VERSION X.Y.Z ...)` in the top-level\n  `CMakeLists.txt`"),
            std::string_view::npos);
  // And that is where the build really takes it from.
  std::smatch version;
  const std::string cmake = source_file("CMakeLists.txt");
  // Captures the version number from the project() line of CMakeLists.txt; it must equal
  // ORVANE_VERSION, and so must the PROGRAM_VERSION that the program reports.
  ASSERT_TRUE(std::regex_search(cmake, version, std::regex(R"(project\(orvane_digikey VERSION ([0-9.]+))")));
  EXPECT_EQ(version[1], ORVANE_VERSION);
  EXPECT_EQ(std::string(PROGRAM_VERSION), ORVANE_VERSION);
}
