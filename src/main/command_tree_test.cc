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
