/*
 * Writes fish completions from the completion model as a helper function plus one complete line
 * per candidate set. The helper re-walks the words before the cursor, switching to subcommands and
 * skipping option values through generated case arms. It then tests whether the current command
 * path and its positional count match its arguments. Every complete line for subcommands, options
 * and positional values carries a -n condition that calls the helper, so fish offers each one only
 * at its command and position.
 */
#include <cctype>

#include "install/completion_model.h"
#include "install/shell_quote.h"

namespace {

std::string identifier(std::string_view name) {
  std::string out;
  for (char c : name) out += std::isalnum(static_cast<unsigned char>(c)) ? c : '_';
  return out;
}

std::string quoted_list(const std::vector<std::string>& words) {
  std::string out;
  for (const auto& w : words) out += (out.empty() ? "" : " ") + fish_quote(w);
  return out;
}

}  // namespace

std::string fish_script(const CompletionCommand& root) {
  const std::string& program = root.path.front();
  const std::string at = "__" + identifier(program) + "_at";
  const std::string complete = "complete -c " + fish_quote(program);
  const auto commands = all_commands(root);

  // The condition "the cursor is at this command", optionally "at its positional words [first, end)".
  auto condition = [&](const CompletionCommand& cmd, std::string range) {
    // The path key is quoted as one argument inside the condition, and the whole condition is
    // quoted again as a single -n argument; the range " 0 1" means no positional yet.
    return " -n " + fish_quote(at + " " + fish_quote(path_key(cmd)) + range);
  };

  std::string cases;
  for (const CompletionCommand* cmd : commands) {
    std::vector<std::string> keys;
    for (const auto& name : value_option_names(*cmd)) keys.push_back(path_key(*cmd) + " " + name);
    // One case lists every value option name of the command; a match sets skip, so the next word
    // is read as that option's value rather than a positional.
    if (!keys.empty()) cases += "            case " + quoted_list(keys) + "\n                set skip 1\n";
    for (const auto& sub : cmd->subcommands) {
      cases += "            case " + fish_quote(path_key(sub)) + "\n";
      cases += "                set cmd " + fish_quote(path_key(sub)) + "\n                set npos 0\n";
    }
  }

  std::string s;
  s += "# fish completion for " + program + "; load it with: " + program + " completions fish | source\n\n";
  s += "# True when the cursor is at the command given by its path; with a second and\n";
  s += "# third argument, also when the command has at least that many and fewer than\n";
  s += "# that many positional words before the cursor (-1: no upper bound).\n";
  s += "function " + at + "\n";
  s += "    set -l words (commandline -opc)\n";
  // Drops the program name, so the walk starts at the first argument.
  s += "    set -e words[1]\n";
  s += "    set -l cmd " + fish_quote(program) + "\n";
  s += "    set -l npos 0\n";
  s += "    set -l skip 0\n";
  s += "    set -l only_pos 0\n";
  s += "    for w in $words\n";
  s += "        if test $skip = 1\n";
  s += "            set skip 0\n";
  s += "        else if test $only_pos = 1\n";
  s += "            set npos (math $npos + 1)\n";
  s += "        else if test \"$w\" = --\n";
  s += "            set only_pos 1\n";
  s += "        else\n";
  s += "            switch \"$cmd $w\"\n";
  s += cases;
  s += "            case '*'\n";
  s += "                string match -q -- '-*' $w; or set npos (math $npos + 1)\n";
  s += "            end\n";
  s += "        end\n";
  s += "    end\n";
  s += "    test \"$cmd\" = \"$argv[1]\"; or return 1\n";
  s += "    set -q argv[2]; or return 0\n";
  s += "    test $npos -ge $argv[2]; or return 1\n";
  s += "    test $argv[3] -lt 0; or test $npos -lt $argv[3]\n";
  s += "end\n\n";
  s += "# Every value is a word, not a file name.\n";
  s += complete + " -f\n";

  for (const CompletionCommand* cmd : commands) {
    s += "\n";
    for (const auto& sub : cmd->subcommands)
      s += complete + condition(*cmd, " 0 1") + " -a " + fish_quote(fish_quote(sub.path.back())) + " -d " +
           fish_quote(sub.help) + "\n";
    for (const auto& opt : cmd->options) {
      std::string line = complete + condition(*cmd, "");
      for (const auto& name : opt.names)
        line += name.starts_with("--") ? " -l " + fish_quote(name.substr(2)) : " -s " + fish_quote(name.substr(1));
      if (!opt.help.empty()) line += " -d " + fish_quote(opt.help);
      // -x requires an argument and, together with -f above, offers no file names for it.
      if (opt.takes_value) line += " -x";
      if (!opt.values.empty()) line += " -a " + fish_quote(quoted_list(opt.values));
      s += line + "\n";
    }
    int first = 0;
    for (const auto& pos : cmd->positionals) {
      int end = pos.count == CompletionPositional::ANY ? -1 : first + pos.count;
      // A range runs from first up to end, with -1 meaning no bound; for example, first 0 with
      // count 1 gives " 0 1".
      if (!pos.values.empty())
        s += complete + condition(*cmd, " " + std::to_string(first) + " " + std::to_string(end)) + " -a " +
             fish_quote(quoted_list(pos.values)) + "\n";
      if (end < 0) break;
      first = end;
    }
  }
  return s;
}
