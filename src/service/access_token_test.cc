#include "service/access_token.h"

#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include <gtest/gtest.h>

namespace {

const std::string TOKEN = "0123456789abcdef";  // the shortest there may be

class TokenFile : public ::testing::Test {
 protected:
  std::filesystem::path dir;
  void SetUp() override {
    char tmpl[] = "/tmp/access-token-test.XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    dir = tmpl;
    unsetenv("ORVANE_SERVE_TOKEN");
  }
  void TearDown() override {
    std::filesystem::remove_all(dir);
    unsetenv("ORVANE_SERVE_TOKEN");
  }
  std::string file_with(const std::string& content) {
    const std::string path = (dir / "token").string();
    std::ofstream(path, std::ios::binary) << content;
    return path;
  }
};

}  // namespace

TEST(AccessToken, MustBeSixteenToFourKBytesOfVisibleAscii) {
  struct Case {
    std::string token;
    const char* error;  // empty: accepted
  };
  for (const auto& [token, error] : std::vector<Case>{
           {TOKEN, ""},
           {std::string(4096, 'x'), ""},
           {"~!\"#$%&'()*+,-./:;<=>?@[\\]^_`{|}", ""},
           {"", "ORVANE_SERVE_TOKEN: the access token must be at least 16 bytes long (it has 0)"},
           {"0123456789abcde", "ORVANE_SERVE_TOKEN: the access token must be at least 16 bytes long (it has 15)"},
           {std::string(4097, 'x'), "ORVANE_SERVE_TOKEN: the access token must be at most 4096 bytes long"},
           {"0123456789 abcdef", "ORVANE_SERVE_TOKEN: the access token may hold only visible ASCII characters (no spaces)"},
           {"0123456789abcdef\t", "ORVANE_SERVE_TOKEN: the access token may hold only visible ASCII characters (no spaces)"},
           {"0123456789abcdef\xc3\xa9", "ORVANE_SERVE_TOKEN: the access token may hold only visible ASCII characters (no spaces)"},
       }) {
    auto checked = checked_access_token(token, "ORVANE_SERVE_TOKEN");
    EXPECT_EQ(checked ? "" : checked.error(), error) << token;
    if (checked) {
      EXPECT_EQ(*checked, token);
    }
  }
}

TEST_F(TokenFile, TheFirstLineIsTheTokenWithoutItsLineBreak) {
  struct Case {
    std::string content;
    std::string line;
  };
  for (const auto& [content, line] : std::vector<Case>{
           {TOKEN, TOKEN},
           {TOKEN + "\n", TOKEN},
           {TOKEN + "\r\n", TOKEN},
           {TOKEN + "\nsecond line\n", TOKEN},
           {" " + TOKEN + " \n", " " + TOKEN + " "},  // other white space is the token's, and refused below
           {"\n" + TOKEN, ""},
       }) {
    auto read = read_token_file(file_with(content));
    ASSERT_TRUE(read) << read.error();
    EXPECT_EQ(*read, line) << content;
  }
  auto missing = read_token_file((dir / "nothing").string());
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error(), "No such file or directory");
}

TEST_F(TokenFile, OnlyARegularFileIsReadAndNothingElseIsWaitedFor) {
  const std::string fifo = (dir / "fifo").string();
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  const std::string link = (dir / "link").string();
  std::filesystem::create_symlink(file_with(TOKEN + "\n"), link);
  struct Case {
    const char* name;
    std::string path;
    std::string outcome;  // the token, or the error
  };
  for (const auto& [name, path, outcome] : std::vector<Case>{
           {"a FIFO without a writer", fifo, "not a regular file (a FIFO)"},
           {"a directory", dir.string(), "not a regular file (a directory)"},
           {"a device", "/dev/null", "not a regular file (a device)"},
           {"a link to a regular file", link, TOKEN},
       }) {
    auto read = read_token_file(path);
    EXPECT_EQ(read ? *read : read.error(), outcome) << name;
  }
}

TEST_F(TokenFile, TheSettingTakesTheFileFirstThenTheVariableAndQuotesNeither) {
  auto setting = [](const std::optional<std::string>& file) {
    auto got = access_token_setting(file);
    return got ? got->value_or("(none)") : "error: " + got.error();
  };
  EXPECT_EQ(setting(std::nullopt), "(none)");

  setenv("ORVANE_SERVE_TOKEN", ("env-" + TOKEN).c_str(), 1);
  EXPECT_EQ(setting(std::nullopt), "env-" + TOKEN);
  const std::string path = file_with("file-" + TOKEN + "\n");
  EXPECT_EQ(setting(path), "file-" + TOKEN);

  struct Case {
    const char* variable;          // null: unset
    std::optional<std::string> file;  // its content
    std::string error;
  };
  for (const auto& [variable, file, error] : std::vector<Case>{
           {"short-secret", std::nullopt,
            "ORVANE_SERVE_TOKEN: the access token must be at least 16 bytes long (it has 12)"},
           {"", std::nullopt, "ORVANE_SERVE_TOKEN: the access token must be at least 16 bytes long (it has 0)"},
           {"0123456789abcdef\xff", std::nullopt,
            "ORVANE_SERVE_TOKEN: the access token may hold only visible ASCII characters (no spaces)"},
           {nullptr, "short-secret\n",
            "--token-file " + path + ": the access token must be at least 16 bytes long (it has 12)"},
       }) {
    if (variable)
      setenv("ORVANE_SERVE_TOKEN", variable, 1);
    else
      unsetenv("ORVANE_SERVE_TOKEN");
    auto got = access_token_setting(file ? std::optional(file_with(*file)) : std::nullopt);
    ASSERT_FALSE(got) << error;
    EXPECT_EQ(got.error(), error);
    EXPECT_EQ(got.error().find("short-secret"), std::string::npos);
  }
  auto missing = access_token_setting((dir / "nothing").string());
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error(), "--token-file " + (dir / "nothing").string() + ": No such file or directory");
}

TEST(AccessToken, OnlyTheBearerTokenItselfIsAuthorized) {
  struct Case {
    std::optional<std::string> authorization;
    bool authorized;
  };
  for (const auto& [authorization, expected] : std::vector<Case>{
           {"Bearer " + TOKEN, true},
           {"bearer " + TOKEN, true},
           {"BEARER  " + TOKEN, true},
           {std::nullopt, false},
           {"", false},
           {TOKEN, false},
           {"Bearer", false},
           {"Bearer ", false},
           {"Basic " + TOKEN, false},
           {"Bearer " + TOKEN.substr(0, 15), false},
           {"Bearer " + TOKEN + "0", false},
           {"Bearer " + TOKEN + " ", false},
           {"Bearer 0123456789abcdeF", false},
           {"Bearer " + std::string(1, '\0') + TOKEN.substr(1), false},
       }) {
    EXPECT_EQ(authorized(TOKEN, authorization), expected) << authorization.value_or("(none)");
    EXPECT_TRUE(authorized(std::nullopt, authorization)) << "without a token everyone is";
  }
}

TEST(AccessToken, SameTokenComparesEveryByteAndTheLength) {
  struct Case {
    std::string given;
    bool same;
  };
  for (const auto& [given, same] : std::vector<Case>{{TOKEN, true},
                                                     {"", false},
                                                     {TOKEN.substr(1), false},
                                                     {TOKEN + TOKEN, false},
                                                     {"1123456789abcdef", false},
                                                     {"0123456789abcdeg", false}})
    EXPECT_EQ(same_token(TOKEN, given), same) << given;
}

TEST(AccessToken, TheRefusalSaysWhichSchemeToUse) {
  HttpAnswer refused = access_refused();
  EXPECT_EQ(refused.status, 401u);
  EXPECT_EQ(*refused.body, R"({"error":"missing or wrong access token"})");
  EXPECT_EQ(find_header(refused.headers, "WWW-Authenticate"), "Bearer");
  EXPECT_EQ(find_header(refused.headers, "Content-Type"), "application/json");
}
