/*
 * Generates a zsh completion script from the completion model, with one shell function per
 * command, each named from its path and built around a single _arguments call. A leaf command
 * lists its option and positional specs. A command with subcommands adds two state entries
 * instead, offers its children through _describe for the first word, and hands the remaining words
 * to the function of the child that word names. The script ends by running the root function when
 * zsh autoloads the file, or by registering it with compdef when the file is sourced.
 */
#include <cctype>

#include "install/completion_model.h"
#include "install/shell_quote.h"

namespace {

// Path words are joined by "__" after a leading "_", and any character other than a letter, digit
// or dash becomes "_", so {"prog", "list"} gives "_prog__list".
std::string function_name(const CompletionCommand& cmd) {
  std::string name = "_";
  for (size_t i = 0; i < cmd.path.size(); ++i) {
    if (i > 0) name += "__";
    for (char c : cmd.path[i]) name += std::isalnum(static_cast<unsigned char>(c)) || c == '-' ? c : '_';
  }
  return name;
}

// _arguments reads backslash escapes in its entries; these characters would
// otherwise end a description, message or value early.
std::string escaped(std::string_view text, std::string_view special) {
  std::string out;
  for (char c : text) {
    if (c == '\\' || special.find(c) != std::string_view::npos) out += '\\';
    out += c;
  }
  return out;
}

// A lone space, not an empty action, is returned for free text, so the entry keeps its description
// but offers no words; fixed values become a space-separated list in parentheses.
std::string value_action(const std::vector<std::string>& values) {
  if (values.empty()) return " ";
  std::string out = "(";
  for (size_t i = 0; i < values.size(); ++i) out += (i ? " " : "") + escaped(values[i], " ()[]:'\"");
  return out + ")";
}

// An option with several names gets an exclusion group, so once one spelling is on the line none
// is offered again. Example: -p/--port with help "Port", value PORT and no fixed set gives "(-p
// --port)-p[Port]:PORT: " and "(-p --port)--port=[Port]:PORT: ".
std::vector<std::string> option_specs(const CompletionOption& opt) {
  std::string exclusive;
  if (opt.names.size() > 1) {
    for (const auto& n : opt.names) exclusive += (exclusive.empty() ? "(" : " ") + n;
    exclusive += ")";
  }
  std::vector<std::string> entries;
  for (const auto& name : opt.names) {
    std::string entry = exclusive + name;
    // The trailing "=" lets a long option's value follow either after "=" in the same word or as
    // the next word.
    if (opt.takes_value && name.starts_with("--")) entry += "=";
    if (!opt.help.empty()) entry += "[" + escaped(opt.help, "[]") + "]";
    if (opt.takes_value) entry += ":" + escaped(opt.value_name, ":") + ":" + value_action(opt.values);
    entries.push_back(entry);
  }
  return entries;
}

// first counts positional words across calls; with count 2 and first 0 this gives entries numbered
// 1 and 2 and leaves first at 2. An ANY positional becomes one "*" entry and leaves first
// unchanged.
std::vector<std::string> positional_specs(const CompletionPositional& pos, int& first) {
  std::string rest = ":" + escaped(pos.name, ":") + ":" + value_action(pos.values);
  if (pos.count == CompletionPositional::ANY) return {"*" + rest};
  std::vector<std::string> entries;
  for (int i = 0; i < pos.count; ++i) entries.push_back(std::to_string(++first) + rest);
  return entries;
}

// Each entry is quoted by posix_quote and put on its own continuation line; -C is added only when
// state entries are present.
std::string arguments_call(const std::vector<std::string>& entries, bool with_state) {
  std::string s = std::string("    _arguments -s -S") + (with_state ? " -C" : "");
  for (const auto& entry : entries) s += " \\\n        " + posix_quote(entry);
  return s;
}

std::string command_function(const CompletionCommand& cmd) {
  std::vector<std::string> entries;
  for (const auto& opt : cmd.options) {
    auto more = option_specs(opt);
    entries.insert(entries.end(), more.begin(), more.end());
  }
  std::string s = function_name(cmd) + "() {\n";
  // Positionals are listed only for commands without subcommands, and the loop stops after an ANY
  // positional because it takes every remaining word.
  if (cmd.subcommands.empty()) {
    int first = 0;
    for (const auto& pos : cmd.positionals) {
      auto more = positional_specs(pos, first);
      entries.insert(entries.end(), more.begin(), more.end());
      if (pos.count == CompletionPositional::ANY) break;
    }
    return s + arguments_call(entries, false) + "\n}\n\n";
  }
  // The first word goes to the command state; "*::" narrows words to the subcommand onward, so the
  // child's function sees its own words as if it had been called directly.
  entries.push_back(": :->command");
  entries.push_back("*:: :->arg");
  // -C writes curcontext, state and line, so they are made local before _arguments runs.
  s += "    local curcontext=\"$curcontext\" state line\n";
  s += arguments_call(entries, true) + " && return 0\n";
  s += "    case $state in\n";
  s += "        (command)\n";
  s += "            local -a commands=(\n";
  for (const auto& sub : cmd.subcommands)
    s += "                " + posix_quote(escaped(sub.path.back(), ":") + ":" + sub.help) + "\n";
  s += "            )\n";
  s += "            _describe -t commands " + posix_quote(path_key(cmd) + " command") + " commands ;;\n";
  s += "        (arg)\n";
  // $line[1] holds the subcommand word that the command state completed.
  s += "            case $line[1] in\n";
  for (const auto& sub : cmd.subcommands)
    s += "                (" + posix_quote(sub.path.back()) + ") " + function_name(sub) + " ;;\n";
  s += "            esac ;;\n";
  s += "    esac\n";
  s += "}\n\n";
  return s;
}

}  // namespace

// Emits one function for each command, then the code that either runs or registers the root
// function.
std::string zsh_script(const CompletionCommand& root) {
  const std::string& program = root.path.front();
  const std::string fn = function_name(root);
  std::string s = "#compdef " + program + "\n";
  s += "# zsh completion for " + program + ": put this file on $fpath as " + fn +
       ", or load it after compinit with: source <(" + program + " completions zsh)\n\n";
  for (const CompletionCommand* cmd : all_commands(root)) s += command_function(*cmd);
  // When the file is autoloaded as the root function, funcstack[1] is that name and the function
  // runs at once; when the file is sourced, it is only registered.
  s += "if [ \"$funcstack[1]\" = " + posix_quote(fn) + " ]; then\n";
  s += "    " + fn + " \"$@\"\n";
  s += "else\n";
  s += "    compdef " + fn + " " + posix_quote(program) + "\n";
  s += "fi\n";
  return s;
}
