/*
 * Writes an elvish argument completer from the completion model. One pass over all_commands fills
 * literal tables keyed by command path: value options with their fixed values, the set of
 * subcommand paths, subcommand and option candidates with their help, and positional ranges. The
 * generated closure walks the words between the program name and the cursor, using these tables to
 * track the current command and its positional count. It then emits option values, option names,
 * subcommands or positional values.
 */
#include "install/completion_model.h"
#include "install/shell_quote.h"

namespace {

std::string quoted_list(const std::vector<std::string>& words) {
  std::string out = "[";
  // Words are space-separated inside brackets, which is the elvish list form.
  for (size_t i = 0; i < words.size(); ++i) out += (i ? " " : "") + doubled_quote(words[i]);
  return out + "]";
}

// [name 'help'] pairs, shown as "name  help".
std::string candidate(std::string_view word, std::string_view help) {
  return "[" + doubled_quote(word) + " " + doubled_quote(help) + "]";
}

// A map literal; "[&]" when it has no entries, since "[]" is a list.
std::string map_literal(const std::string& entries) {
  // The entries end in a newline, and the closing bracket is indented to the map's level.
  return entries.empty() ? "[&]" : "[\n" + entries + "    ]";
}

}  // namespace

std::string elvish_script(const CompletionCommand& root) {
  const std::string& program = root.path.front();
  const auto commands = all_commands(root);

  std::string value_options, subcommand_keys, subcommands, options, positionals;
  for (const CompletionCommand* cmd : commands) {
    const std::string key = doubled_quote(path_key(*cmd));
    for (const auto& opt : cmd->options) {
      if (!opt.takes_value) continue;
      for (const auto& name : opt.names)
        value_options += "        &" + doubled_quote(path_key(*cmd) + " " + name) + "=" + quoted_list(opt.values) + "\n";
    }
    std::string subs, opts;
    for (const auto& sub : cmd->subcommands) {
      // Subcommand paths share one flat map, since each full path key belongs to a single command.
      subcommand_keys += "        &" + doubled_quote(path_key(sub)) + "=$true\n";
      subs += "            " + candidate(sub.path.back(), sub.help) + "\n";
    }
    if (!subs.empty()) subcommands += "        &" + key + "=[\n" + subs + "        ]\n";
    for (const auto& opt : cmd->options)
      for (const auto& name : opt.names) opts += "            " + candidate(name, opt.help) + "\n";
    if (!opts.empty()) options += "        &" + key + "=[\n" + opts + "        ]\n";
    int first = 0;
    for (const auto& pos : cmd->positionals) {
      // -1 marks a positional taking any number of words; for example, first 1 with count 2 gives
      // the range [1, 3).
      int end = pos.count == CompletionPositional::ANY ? -1 : first + pos.count;
      if (!pos.values.empty())
        positionals += "        [" + key + " " + std::to_string(first) + " '" + std::to_string(end) + "' " +
                       quoted_list(pos.values) + "]\n";
      // Nothing after an open-ended positional can be reached.
      if (end < 0) break;
      first = end;
    }
  }

  std::string s;
  s += "# elvish completion for " + program + "; load it with: eval (" + program + " completions elvish | slurp)\n\n";
  s += "use str\n\n";
  s += "set edit:completion:arg-completer[" + doubled_quote(program) + "] = {|@words|\n";
  s += "    # \"{command path} {option}\" of every option that takes a value, with its fixed values\n";
  s += "    var value-options = " + map_literal(value_options) + "\n";
  s += "    var subcommand-paths = " + map_literal(subcommand_keys) + "\n";
  s += "    var subcommands = " + map_literal(subcommands) + "\n";
  s += "    var options = " + map_literal(options) + "\n";
  s += "    # [command path, first position, end position (-1: none), values]\n";
  s += "    var positionals = [\n" + positionals + "    ]\n\n";
  s += "    var cmd = " + doubled_quote(program) + "\n";
  s += "    var npos = 0\n";
  s += "    var skip = $false\n";
  s += "    var only-pos = $false\n";
  // Leaves out the program name and the word being completed.
  s += "    for w $words[1..-1] {\n";
  s += "        if $skip {\n";
  s += "            set skip = $false\n";
  s += "        } elif $only-pos {\n";
  s += "            set npos = (+ $npos 1)\n";
  s += "        } elif (has-key $value-options $cmd' '$w) {\n";
  s += "            set skip = $true\n";
  s += "        } elif (has-key $subcommand-paths $cmd' '$w) {\n";
  s += "            set cmd = $cmd' '$w\n";
  s += "            set npos = 0\n";
  s += "        } elif (==s $w '--') {\n";
  s += "            set only-pos = $true\n";
  s += "        } elif (not (str:has-prefix $w '-')) {\n";
  s += "            set npos = (+ $npos 1)\n";
  s += "        }\n";
  s += "    }\n\n";
  s += "    var cur = $words[-1]\n";
  s += "    var prev = $words[-2]\n";
  // Checked first, so an option waiting for its value shows only that option's fixed values.
  s += "    if (and (not $only-pos) (has-key $value-options $cmd' '$prev)) {\n";
  s += "        all $value-options[$cmd' '$prev]\n";
  s += "        return\n";
  s += "    }\n";
  s += "    if (and (not $only-pos) (str:has-prefix $cur '-')) {\n";
  s += "        if (has-key $options $cmd) {\n";
  s += "            for c $options[$cmd] {\n";
  s += "                edit:complex-candidate $c[0] &display=$c[0]'  '$c[1]\n";
  s += "            }\n";
  s += "        }\n";
  s += "        return\n";
  s += "    }\n";
  // Subcommands come only before the first positional; positional values may still be added below.
  s += "    if (and (== $npos 0) (not $only-pos) (has-key $subcommands $cmd)) {\n";
  s += "        for c $subcommands[$cmd] {\n";
  s += "            edit:complex-candidate $c[0] &display=$c[0]'  '$c[1]\n";
  s += "        }\n";
  s += "    }\n";
  s += "    for p $positionals {\n";
  s += "        if (and (==s $p[0] $cmd) (>= $npos $p[1]) (or (< $p[2] 0) (< $npos $p[2]))) {\n";
  s += "            all $p[3]\n";
  s += "        }\n";
  s += "    }\n";
  s += "}\n";
  return s;
}
