#pragma once
// The command tree: every subcommand, option, default, environment fallback and
// value check. Start-up parses with it; the completion generator walks it.
#include <map>
#include <memory>
#include <string>
#include <variant>
#include <vector>

#include <CLI/CLI.hpp>

#include "app/mod/app_server.h"
#include "cli/bom_command.h"
#include "cli/commands.h"
#include "cli/mcp_command.h"
#include "cli/substitutes_command.h"
#include "install/completion_model.h"
#include "service/serve.h"

inline constexpr const char* PROGRAM_NAME = "orvane-digikey";
inline constexpr const char* PROGRAM_VERSION = ORVANE_VERSION;  // from project() in CMakeLists.txt

struct InstallArgs {};

struct Completions {
  std::string shell;  // bash, elvish, fish, powershell or zsh
};

/// The chosen subcommand with its arguments.
struct Cli {
  std::variant<ServeArgs, SearchArgs, PartArgs, HealthArgs, BomArgs, SubstitutesArgs, McpArgs, AppArgs, InstallArgs,
               Completions>
      command;
};

/// The parser tree plus the storage its options write into. Not movable: the
/// options hold pointers into it.
struct CommandTree {
  CLI::App app;
  // Fixed value sets of options and positionals, for the completion generator.
  std::map<const CLI::Option*, std::vector<std::string>> choices;
  // Variables read after parsing rather than by the parser (so not in get_envname()), for the manual page.
  std::map<const CLI::Option*, std::string> env_names;

  ServeArgs serve;
  SearchArgs search;
  PartArgs part;
  HealthArgs health;
  BomArgs bom;
  SubstitutesArgs substitutes;
  McpArgs mcp;
  AppArgs app_args;
  Completions completions;
  std::string search_api, part_api, health_api, bom_api, substitutes_api, mcp_api, app_api;
  // --site, --language and --currency of serve, search, part and bom, as given.
  struct LocaleFlags {
    std::string site, language, currency;
  };
  LocaleFlags serve_locale, search_locale, part_locale, bom_locale;
  std::vector<std::string> help_topics;

  CommandTree();
  CommandTree(const CommandTree&) = delete;
  CommandTree& operator=(const CommandTree&) = delete;
};

std::unique_ptr<CommandTree> build_command_tree();

/// The tree as the completion scripts, the manual page and install read it.
CommandTreeView tree_view(const CommandTree& tree);

/// Parses the process arguments. Returns the chosen command, or the exit status
/// after the parser has printed help, the version or a usage error.
std::variant<Cli, int> parse_command_line(int argc, const char* const* argv);
