#pragma once
// What a completion script needs to know about the command tree, read once from
// the parser's own tree so that every shell's script offers the same words.
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include <CLI/CLI.hpp>

/// The command tree as the generators read it: the parser's tree, plus what the parser keeps to
/// itself: the fixed value sets of options and positionals, and the variables read after parsing
/// rather than by the parser (so not in get_envname()).
struct CommandTreeView {
  const CLI::App& app;
  const std::map<const CLI::Option*, std::vector<std::string>>& choices;
  const std::map<const CLI::Option*, std::string>& env_names;
};

struct CompletionOption {
  std::vector<std::string> names;  // with their dashes: "-h", "--help"
  std::string help;
  bool takes_value = false;
  std::string value_name;  // "PORT"; empty for flags
  std::vector<std::string> values;  // fixed value set; empty when any text goes
  std::string default_value;        // empty when there is none
  std::string env;                  // the variable that stands in for it; empty when none
};

struct CompletionPositional {
  static constexpr int ANY = -1;
  std::string name;
  int count = 1;  // words it takes, or ANY
  std::vector<std::string> values;
};

struct CompletionCommand {
  std::vector<std::string> path;  // program name first: {"orvane-digikey", "search"}
  std::string help;
  std::vector<CompletionOption> options;
  std::vector<CompletionPositional> positionals;
  std::vector<CompletionCommand> subcommands;
};

/// The program and its subcommands as the completion scripts and the manual page see them.
CompletionCommand completion_model(const CommandTreeView& tree);

/// The command and all commands below it, parents before children.
std::vector<const CompletionCommand*> all_commands(const CompletionCommand& root);

/// The path as one text, words separated by `sep`.
std::string path_key(const CompletionCommand& cmd, std::string_view sep = " ");

/// Options of `cmd` that take a value, by every name they have.
std::vector<std::string> value_option_names(const CompletionCommand& cmd);

std::string bash_script(const CompletionCommand& root);
std::string elvish_script(const CompletionCommand& root);
std::string fish_script(const CompletionCommand& root);
std::string powershell_script(const CompletionCommand& root);
std::string zsh_script(const CompletionCommand& root);
