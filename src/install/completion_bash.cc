/*
 * Writes a bash completion script from the completion model. One pass over all_commands builds
 * five sets of case arms keyed by command path: word-walk arms that switch to a subcommand or skip
 * an option's value, value arms, option-name arms, subcommand arms and positional arms. These are
 * spliced into a fixed function template. At completion time that function walks the words before
 * the cursor to find the current command and its positional count, chooses candidates, and filters
 * them by prefix through the _reply helper.
 */
#include <cctype>

#include "install/completion_model.h"
#include "install/shell_quote.h"

namespace {

// Turns the program name into a shell function name: "my-tool" becomes "my_tool", giving _my_tool.
std::string identifier(std::string_view name) {
  std::string out;
  for (char c : name) out += std::isalnum(static_cast<unsigned char>(c)) ? c : '_';
  return out;
}

std::string quoted_list(const std::vector<std::string>& words) {
  std::string out;
  for (const auto& w : words) out += (out.empty() ? "" : " ") + posix_quote(w);
  return out;
}

// One case pattern matching "{path} {word}" for each of the words.
std::string patterns(const CompletionCommand& cmd, const std::vector<std::string>& words) {
  std::string out;
  // Each whole "path word" is quoted, so the case arm matches it literally; the alternatives are
  // joined with "|".
  for (const auto& w : words) out += (out.empty() ? "" : "|") + posix_quote(path_key(cmd) + " " + w);
  return out;
}

// "((npos >= 1 && npos < 2))" for the words a positional takes.
std::string position_test(int first, int count) {
  std::string test = "((npos >= " + std::to_string(first);
  // ANY leaves the range open: first 2 gives "((npos >= 2))".
  if (count != CompletionPositional::ANY) test += " && npos < " + std::to_string(first + count);
  return test + "))";
}

}  // namespace

std::string bash_script(const CompletionCommand& root) {
  const std::string& program = root.path.front();
  const std::string fn = "_" + identifier(program);
  const auto commands = all_commands(root);

  std::string walk, values, options, subcommands, positionals;
  for (const CompletionCommand* cmd : commands) {
    const std::string key = posix_quote(path_key(*cmd));
    auto takes_value = value_option_names(*cmd);
    // Skipping the value word keeps it from being counted as a positional or taken as a subcommand
    // name.
    if (!takes_value.empty()) walk += "            " + patterns(*cmd, takes_value) + ") skip=1 ;;\n";
    for (const auto& sub : cmd->subcommands)
      walk += "            " + posix_quote(path_key(sub)) + ") cmd=" + posix_quote(path_key(sub)) + " npos=0 ;;\n";

    // Options taking any text get no candidates, and no fallback to other words.
    std::vector<std::string> free_text;
    for (const auto& opt : cmd->options) {
      if (!opt.takes_value) continue;
      if (opt.values.empty()) {
        free_text.insert(free_text.end(), opt.names.begin(), opt.names.end());
        continue;
      }
      // An option with fixed values replies with those values and returns, so nothing else is
      // offered for its value.
      values += "            " + patterns(*cmd, opt.names) + ")\n                " + fn + "_reply \"$cur\" " +
                quoted_list(opt.values) + "\n                return 0 ;;\n";
    }
    if (!free_text.empty())
      values += "            " + patterns(*cmd, free_text) + ")\n                " + fn +
                "_reply \"$cur\"\n                return 0 ;;\n";

    std::vector<std::string> names;
    for (const auto& opt : cmd->options) names.insert(names.end(), opt.names.begin(), opt.names.end());
    // The template below offers option names only when the current word starts with "-".
    if (!names.empty()) options += "            " + key + ") cands=(" + quoted_list(names) + ") ;;\n";

    names.clear();
    for (const auto& sub : cmd->subcommands) names.push_back(sub.path.back());
    if (!names.empty())
      subcommands += "            " + key + ") ((npos == 0 && !only_pos)) && cands=(" + quoted_list(names) + ") ;;\n";

    std::string tests;
    int first = 0;
    for (const auto& pos : cmd->positionals) {
      if (!pos.values.empty())
        tests += " " + position_test(first, pos.count) + " && cands+=(" + quoted_list(pos.values) + ");";
      // A positional taking any number of words absorbs all later positions, so no positional
      // after it can be reached.
      if (pos.count == CompletionPositional::ANY) break;
      first += pos.count;
    }
    if (!tests.empty()) positionals += "            " + key + ")" + tests + " ;;\n";
  }

  std::string s;
  s += "# bash completion for " + program + "; load it with: eval \"$(" + program + " completions bash)\"\n";
  s += "# It needs nothing beyond bash itself.\n\n";
  s += fn + "_reply() {\n";
  s += "    local cur=$1 c\n";
  s += "    shift\n";
  s += "    COMPREPLY=()\n";
  s += "    for c in \"$@\"; do\n";
  s += "        if [[ $c == \"$cur\"* ]]; then COMPREPLY+=(\"$c\"); fi\n";
  s += "    done\n";
  s += "}\n\n";
  s += fn + "() {\n";
  s += "    local cur=\"${COMP_WORDS[COMP_CWORD]}\" prev=\"\" opt=\"\" cmd=" + posix_quote(program) + " w i\n";
  s += "    local npos=0 skip=0 only_pos=0\n";
  s += "    local -a cands=()\n";
  s += "    ((COMP_CWORD > 0)) && prev=\"${COMP_WORDS[COMP_CWORD-1]}\"\n";
  s += "    # Bash splits \"--opt=value\" into the words --opt, = and value.\n";
  // For "--opt=" the cursor word is "=" itself, so the option is prev and the value typed so far
  // is empty; for "--opt=va" the option sits two words back.
  s += "    if [[ $cur == \"=\" ]]; then\n";
  s += "        opt=$prev\n";
  s += "        cur=\"\"\n";
  s += "    elif [[ $prev == \"=\" ]] && ((COMP_CWORD >= 2)); then\n";
  s += "        opt=\"${COMP_WORDS[COMP_CWORD-2]}\"\n";
  s += "    else\n";
  s += "        opt=$prev\n";
  s += "    fi\n";
  s += "    # Find the (sub)command at the cursor and how many positional words it has.\n";
  s += "    for ((i = 1; i < COMP_CWORD; i++)); do\n";
  s += "        w=\"${COMP_WORDS[i]}\"\n";
  // "=" is tested before skip: after "--opt" sets skip, the "=" word keeps it set, so the value
  // word after it is the one skipped.
  s += "        if [[ $w == \"=\" ]]; then skip=1; continue; fi\n";
  s += "        if ((skip)); then skip=0; continue; fi\n";
  s += "        if ((only_pos)); then npos=$((npos + 1)); continue; fi\n";
  s += "        case \"$cmd $w\" in\n";
  s += walk;
  s += "            *)\n";
  s += "                if [[ $w == \"--\" ]]; then\n";
  s += "                    only_pos=1\n";
  s += "                elif [[ $w != -* ]]; then\n";
  s += "                    npos=$((npos + 1))\n";
  s += "                fi ;;\n";
  s += "        esac\n";
  s += "    done\n";
  // Value completion runs first and returns from its arm, so a word awaiting an option's value
  // never gets option names or positionals.
  s += "    if ((!only_pos)); then\n";
  s += "        case \"$cmd $opt\" in\n";
  s += values;
  s += "        esac\n";
  s += "    fi\n";
  s += "    if [[ $cur == -* ]] && ((!only_pos)); then\n";
  s += "        case \"$cmd\" in\n";
  s += options;
  s += "        esac\n";
  s += "    else\n";
  s += "        case \"$cmd\" in\n";
  s += subcommands;
  s += "        esac\n";
  s += "        case \"$cmd\" in\n";
  s += positionals;
  s += "        esac\n";
  s += "    fi\n";
  // cands may hold subcommands and positional values together; _reply keeps only those starting
  // with the current word.
  s += "    " + fn + "_reply \"$cur\" \"${cands[@]}\"\n";
  s += "}\n\n";
  s += "complete -F " + fn + " " + posix_quote(program) + "\n";
  return s;
}
