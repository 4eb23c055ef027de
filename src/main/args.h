#pragma once
// One argument record per subcommand, filled by the command-line parser.
#include <cstdint>
#include <optional>
#include <string>
#include <variant>

struct ServeArgs {
  uint16_t port = 8777;
  bool demo = false;  // answer from the built-in catalogue instead of DigiKey
};

struct SearchArgs {
  std::string keyword;
  uint32_t limit = 10;  // not clamped here; the DigiKey request clamps it
  bool in_stock_only = false;
  std::optional<std::string> api;  // --api, else DIGIKEY_API
};

struct PartArgs {
  std::string part_number;
  std::optional<std::string> api;
};

struct HealthArgs {
  std::optional<std::string> api;
};

struct AppArgs {
  uint16_t port = 8891;
  std::optional<std::string> api;
  std::string tab_name = "DigiKey Search";
  bool no_tab = false;
  bool dev = false;
};

struct InstallArgs {};

struct Completions {
  std::string shell;  // bash, elvish, fish, powershell or zsh
};

/// The chosen subcommand with its arguments.
struct Cli {
  std::variant<ServeArgs, SearchArgs, PartArgs, HealthArgs, AppArgs, InstallArgs, Completions> command;
};
