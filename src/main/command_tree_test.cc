#include "main/command_tree.h"

#include <gtest/gtest.h>

#include <cstdlib>

namespace {

std::variant<Cli, int> parse(std::vector<const char*> args) {
  args.insert(args.begin(), "orvane-digikey");
  return parse_command_line(static_cast<int>(args.size()), args.data());
}

template <class T>
T command(std::vector<const char*> args) {
  auto parsed = parse(std::move(args));
  EXPECT_TRUE(std::holds_alternative<Cli>(parsed));
  return std::get<T>(std::get<Cli>(parsed).command);
}

int status(std::vector<const char*> args) {
  auto parsed = parse(std::move(args));
  return std::holds_alternative<int>(parsed) ? std::get<int>(parsed) : -1;
}

struct EnvGuard {
  std::vector<std::string> names;
  explicit EnvGuard(std::vector<std::string> n) : names(std::move(n)) {
    for (auto& name : names) unsetenv(name.c_str());
  }
  ~EnvGuard() {
    for (auto& name : names) unsetenv(name.c_str());
  }
};

}  // namespace

TEST(CommandTree, DefaultsFillTheRecords) {
  EnvGuard env({"DIGIKEY_PORT", "DIGIKEY_API", "ORVANE_MOUSER_DEV"});
  EXPECT_EQ(command<ServeArgs>({"serve"}).port, 8777);
  auto search = command<SearchArgs>({"search", "LM317"});
  EXPECT_EQ(search.keyword, "LM317");
  EXPECT_EQ(search.limit, 10u);
  EXPECT_FALSE(search.in_stock_only);
  EXPECT_FALSE(search.api.has_value());
  auto app = command<AppArgs>({"app"});
  EXPECT_EQ(app.port, 8891);
  EXPECT_EQ(app.tab_name, "DigiKey Search");
  EXPECT_FALSE(app.no_tab);
  EXPECT_FALSE(app.dev);
  EXPECT_EQ(command<Completions>({"completions", "zsh"}).shell, "zsh");
}

TEST(CommandTree, ValueChecks) {
  EnvGuard env({"DIGIKEY_PORT", "DIGIKEY_API", "ORVANE_MOUSER_DEV"});
  struct Case {
    std::vector<const char*> args;
    int status;  // -1: parsed
  };
  for (const auto& [args, expected] : {
           Case{{"search", "x", "--limit", "0"}, -1},
           Case{{"search", "x", "--limit", "999"}, -1},
           Case{{"search", "x", "--limit", "4294967295"}, -1},
           Case{{"search", "x", "--limit", "-1"}, 2},
           Case{{"search", "x", "--limit", "4294967296"}, 2},
           Case{{"search", "x", "--limit", "ten"}, 2},
           Case{{"search"}, 2},
           Case{{"search", "x", "y"}, 2},
           Case{{"search", "x", "--version"}, 2},
           Case{{"part", "x", "--limit", "5"}, 2},
           Case{{"serve", "--port", "65535"}, -1},
           Case{{"serve", "--port", "65536"}, 2},
           Case{{"completions", "tcsh"}, 2},
           Case{{"bogus"}, 2},
       }) {
    std::string line;
    for (auto* a : args) line += std::string(a) + " ";
    EXPECT_EQ(status(args), expected) << line;
  }
}

TEST(CommandTree, EnvironmentFallbacks) {
  EnvGuard env({"DIGIKEY_PORT", "DIGIKEY_API", "ORVANE_MOUSER_DEV"});
  setenv("DIGIKEY_PORT", "9000", 1);
  EXPECT_EQ(command<ServeArgs>({"serve"}).port, 9000);
  EXPECT_EQ(command<ServeArgs>({"serve", "--port", "9100"}).port, 9100);
  setenv("DIGIKEY_PORT", "abc", 1);
  EXPECT_EQ(status({"serve"}), 2);
  setenv("DIGIKEY_PORT", "", 1);
  EXPECT_EQ(status({"serve"}), 2);

  setenv("DIGIKEY_API", "http://127.0.0.1:9000", 1);
  EXPECT_EQ(command<PartArgs>({"part", "X"}).api, "http://127.0.0.1:9000");
  EXPECT_EQ(command<PartArgs>({"part", "X", "--api", "http://h"}).api, "http://h");
  EXPECT_EQ(command<McpArgs>({"mcp"}).api, "http://127.0.0.1:9000");
  EXPECT_EQ(command<McpArgs>({"mcp", "--api", "http://h"}).api, "http://h");
  setenv("DIGIKEY_API", "", 1);
  EXPECT_EQ(command<HealthArgs>({"health"}).api, "");

  setenv("ORVANE_MOUSER_DEV", "true", 1);
  EXPECT_TRUE(command<AppArgs>({"app"}).dev);
  setenv("ORVANE_MOUSER_DEV", "false", 1);
  EXPECT_FALSE(command<AppArgs>({"app"}).dev);
  EXPECT_TRUE(command<AppArgs>({"app", "--dev"}).dev);
  setenv("ORVANE_MOUSER_DEV", "1", 1);
  EXPECT_EQ(status({"app"}), 2);
}

TEST(CommandTree, IntegersAreDecimalOnly) {
  EnvGuard env({"DIGIKEY_PORT", "DIGIKEY_API", "ORVANE_MOUSER_DEV"});
  struct Case {
    std::vector<const char*> args;
    long value;  // -1: usage error
  };
  auto value_of = [](const std::variant<Cli, int>& parsed) -> long {
    if (!std::holds_alternative<Cli>(parsed)) return -1;
    const auto& command = std::get<Cli>(parsed).command;
    if (auto* serve = std::get_if<ServeArgs>(&command)) return serve->port;
    if (auto* search = std::get_if<SearchArgs>(&command)) return search->limit;
    if (auto* app = std::get_if<AppArgs>(&command)) return app->port;
    return -2;
  };
  for (const auto& [args, expected] : {
           Case{{"serve", "--port", "8080"}, 8080},
           {{"serve", "--port", "010"}, 10},
           {{"serve", "--port=010"}, 10},
           {{"serve", "--port", "08080"}, 8080},
           {{"serve", "--port", "+8080"}, 8080},
           {{"serve", "--port", "0"}, 0},
           {{"serve", "--port", "00065535"}, 65535},
           {{"serve", "--port", "0x4e20"}, -1},
           {{"serve", "--port", "0X10"}, -1},
           {{"serve", "--port", " 80"}, -1},
           {{"serve", "--port", "80 "}, -1},
           {{"serve", "--port", "++80"}, -1},
           {{"serve", "--port", "-0"}, -1},
           {{"serve", "--port", "8e3"}, -1},
           {{"serve", "--port", "80.0"}, -1},
           {{"serve", "--port", ""}, -1},
           {{"serve", "--port", "065536"}, -1},
           {{"app", "--port", "010"}, 10},
           {{"app", "--port", "0x10"}, -1},
           {{"app", "--port", "\t9"}, -1},
           {{"search", "x", "--limit", "010"}, 10},
           {{"search", "x", "--limit", "+5"}, 5},
           {{"search", "x", "--limit", "0004294967295"}, 4294967295},
           {{"search", "x", "--limit", " 7"}, -1},
           {{"search", "x", "--limit", "7\n"}, -1},
           {{"search", "x", "--limit", "0x7"}, -1},
           {{"search", "x", "--limit", "4294967296"}, -1},
       }) {
    std::string line;
    for (auto* a : args) line += std::string("[") + a + "]";
    EXPECT_EQ(value_of(parse(args)), expected) << line;
  }
}

TEST(CommandTree, DigikeyPortFollowsTheSameDecimalRule) {
  EnvGuard env({"DIGIKEY_PORT", "DIGIKEY_API", "ORVANE_MOUSER_DEV"});
  struct Case {
    const char* value;
    long port;  // -1: usage error
  };
  for (const auto& [value, port] : {
           Case{"9000", 9000},
           {"010", 10},  // as --port 010 reads it
           {"+9000", 9000},
           {"0x10", -1},
           {" 9000", -1},
           {"9000 ", -1},
           {"65536", -1},
           {"9\xff", -1},
       }) {
    setenv("DIGIKEY_PORT", value, 1);
    auto parsed = parse({"serve"});
    long got = std::holds_alternative<Cli>(parsed) ? std::get<ServeArgs>(std::get<Cli>(parsed).command).port : -1;
    EXPECT_EQ(got, port) << value;
  }
  setenv("DIGIKEY_PORT", "010", 1);
  EXPECT_EQ(command<ServeArgs>({"serve", "--port", "010"}).port, command<ServeArgs>({"serve"}).port);
}

TEST(CommandTree, FlagsTakeNoValue) {
  EnvGuard env({"DIGIKEY_PORT", "DIGIKEY_API", "ORVANE_MOUSER_DEV"});
  for (const auto& args : std::vector<std::vector<const char*>>{
           {"search", "x", "--in-stock-only=false"},
           {"search", "x", "--in-stock-only=true"},
           {"search", "x", "--in-stock-only="},
           {"search", "--in-stock-only=0", "x"},
           {"app", "--no-tab=yes"},
           {"app", "--no-tab=false"},
           {"app", "--dev=true"},
           {"app", "--dev=false"},
           {"app", "--port", "9", "--dev=1"},
           {"serve", "--help=x"},
       }) {
    std::string line;
    for (auto* a : args) line += std::string("[") + a + "]";
    EXPECT_EQ(status(args), 2) << line;
  }
  // The flags themselves, and words that only look like them, still work.
  EXPECT_TRUE(command<SearchArgs>({"search", "x", "--in-stock-only"}).in_stock_only);
  EXPECT_EQ(command<SearchArgs>({"search", "--", "--in-stock-only=false"}).keyword, "--in-stock-only=false");
  EXPECT_FALSE(command<SearchArgs>({"search", "--", "--in-stock-only=false"}).in_stock_only);
  EXPECT_EQ(command<AppArgs>({"app", "--tab-name", "--dev=x"}).tab_name, "--dev=x");
  EXPECT_FALSE(command<AppArgs>({"app", "--tab-name", "--dev=x"}).dev);
  EXPECT_EQ(command<SearchArgs>({"search", "x", "--api", "--no-tab=1"}).api, "--no-tab=1");
  auto app = command<AppArgs>({"app", "--no-tab", "--dev"});
  EXPECT_TRUE(app.no_tab);
  EXPECT_TRUE(app.dev);
}

TEST(CommandTree, EnvironmentTextThatIsNotUtf8) {
  EnvGuard env({"DIGIKEY_PORT", "DIGIKEY_API", "ORVANE_MOUSER_DEV"});
  // Free text that is not valid UTF-8 counts as unset...
  setenv("DIGIKEY_API", "http://127.0.0.1:9000/\xff", 1);
  EXPECT_EQ(command<PartArgs>({"part", "X"}).api, std::nullopt);
  EXPECT_EQ(command<SearchArgs>({"search", "X"}).api, std::nullopt);
  EXPECT_EQ(command<PartArgs>({"part", "X", "--api", "http://h"}).api, "http://h");
  EXPECT_EQ(command<McpArgs>({"mcp"}).api, std::nullopt);
  // ...while a setting with a fixed form refuses it, as it refuses any other wrong value.
  setenv("ORVANE_MOUSER_DEV", "tru\xff", 1);
  EXPECT_EQ(status({"app"}), 2);
  EXPECT_TRUE(command<AppArgs>({"app", "--dev"}).dev);
}
