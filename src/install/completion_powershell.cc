/*
 * Generates a PowerShell native argument completer from the completion model. The C++ side walks
 * every command once and builds case-sensitive switch arms keyed by command path: option names per
 * command, fixed values per "path option" pair, subcommand names, and positional values by word
 * index. It also builds two lookup lists. At completion time the emitted script replays the words
 * before the cursor to find the current command path, the number of positional words so far, and
 * whether the previous word awaits a value. It then runs the matching switch and keeps only the
 * candidates that start with the typed text.
 */
#include "install/completion_model.h"
#include "install/shell_quote.h"

namespace {

// Renders a PowerShell array literal of words quoted by doubled_quote and separated by ", "; an
// empty list gives @(), an empty array, so -ccontains on it is always false.
std::string quoted_list(const std::vector<std::string>& words) {
  std::string out = "@(";
  for (size_t i = 0; i < words.size(); ++i) out += (i ? ", " : "") + doubled_quote(words[i]);
  return out + ")";
}

// One candidate: text, result type and tooltip (which must not be empty).
std::string candidate(std::string_view word, std::string_view type, std::string_view help) {
  // The leading comma makes += append the three-item array as one element instead of splicing its
  // items in, so the final filter can read text, type and tooltip as $_[0], $_[1] and $_[2].
  return "                $candidates += ,@(" + doubled_quote(word) + ", '" + std::string(type) + "', " +
         doubled_quote(help.empty() ? word : help) + ")\n";
}

// One arm of a switch -Exact, with the quoted key as label; the body arrives already indented to
// sit inside the arm.
std::string switch_arm(const std::string& key, const std::string& body) {
  return "            " + doubled_quote(key) + " {\n" + body + "            }\n";
}

}  // namespace

// Switch arms are keyed by path_key with its default space, matching the "$cmd $w" strings the
// script builds while walking the words.
std::string powershell_script(const CompletionCommand& root) {
  const std::string& program = root.path.front();
  const auto commands = all_commands(root);

  // value_keys holds every option that takes a value, with or without a fixed set, so the script
  // can skip its argument; only fixed sets also get an arm in values.
  std::vector<std::string> value_keys, subcommand_keys;
  std::string values, options, subcommands, positionals;
  for (const CompletionCommand* cmd : commands) {
    const std::string key = path_key(*cmd);
    std::string opts, subs, pos_body;
    for (const auto& opt : cmd->options) {
      // Each name gets its own candidate and its own key, so both the short and the long spelling
      // are offered and recognised.
      for (const auto& name : opt.names) {
        opts += candidate(name, "ParameterName", opt.help);
        if (!opt.takes_value) continue;
        value_keys.push_back(key + " " + name);
        if (opt.values.empty()) continue;
        std::string body;
        for (const auto& v : opt.values) body += candidate(v, "ParameterValue", v);
        values += switch_arm(key + " " + name, body);
      }
    }
    for (const auto& sub : cmd->subcommands) {
      subcommand_keys.push_back(path_key(sub));
      subs += candidate(sub.path.back(), "ParameterValue", sub.help);
    }
    // first is the word index where the current positional starts and end is exclusive; for counts
    // 1 then ANY the tests are "$npos -ge 0 -and $npos -lt 1" and "$npos -ge 1".
    int first = 0;
    for (const auto& pos : cmd->positionals) {
      int end = pos.count == CompletionPositional::ANY ? -1 : first + pos.count;
      if (!pos.values.empty()) {
        pos_body += "                if ($npos -ge " + std::to_string(first) +
                    (end < 0 ? "" : " -and $npos -lt " + std::to_string(end)) + ") {\n";
        for (const auto& v : pos.values) pos_body += "    " + candidate(v, "ParameterValue", v);
        pos_body += "                }\n";
      }
      // An ANY positional takes every remaining word, so any positional after it never gets an
      // arm.
      if (end < 0) break;
      first = end;
    }
    if (!opts.empty()) options += switch_arm(key, opts);
    // Subcommand names are offered only before the command's first positional word.
    if (!subs.empty()) subcommands += switch_arm(key, "                if ($npos -eq 0) {\n" + subs + "                }\n");
    if (!pos_body.empty()) positionals += switch_arm(key, pos_body);
  }

  std::string s;
  s += "# PowerShell completion for " + program + "; load it with:\n";
  s += "#   " + program + " completions powershell | Out-String | Invoke-Expression\n\n";
  s += "Register-ArgumentCompleter -Native -CommandName " + doubled_quote(program) + " -ScriptBlock {\n";
  s += "    param($wordToComplete, $commandAst, $cursorPosition)\n\n";
  s += "    # \"{command path} {option}\" of every option that takes a value, whose value is never a\n";
  s += "    # subcommand or positional word\n";
  s += "    $valueOptions = " + quoted_list(value_keys) + "\n";
  s += "    $subcommandPaths = " + quoted_list(subcommand_keys) + "\n\n";
  s += "    $cmd = " + doubled_quote(program) + "\n";
  s += "    $npos = 0\n";
  s += "    $skip = $false\n";
  s += "    $onlyPos = $false\n";
  s += "    $prev = ''\n";
  // Elements ending before the cursor are the finished words; the word under the cursor ends at or
  // after it and so is left to $wordToComplete.
  s += "    $words = @($commandAst.CommandElements | Where-Object { $_.Extent.EndOffset -lt $cursorPosition })\n";
  s += "    for ($i = 1; $i -lt $words.Count; $i++) {\n";
  s += "        $w = $words[$i].Extent.Text\n";
  s += "        $prev = $w\n";
  // The order decides: a consumed option value is skipped first, after "--" every word is
  // positional, and a subcommand word moves $cmd down and resets $npos.
  s += "        if ($skip) { $skip = $false }\n";
  s += "        elseif ($onlyPos) { $npos++ }\n";
  s += "        elseif ($valueOptions -ccontains \"$cmd $w\") { $skip = $true }\n";
  s += "        elseif ($subcommandPaths -ccontains \"$cmd $w\") { $cmd = \"$cmd $w\"; $npos = 0 }\n";
  s += "        elseif ($w -ceq '--') { $onlyPos = $true }\n";
  s += "        elseif (-not $w.StartsWith('-')) { $npos++ }\n";
  s += "    }\n\n";
  s += "    $candidates = @()\n";
  // An option that takes a value but has no fixed set also lands here; with no matching arm,
  // default {} leaves nothing to offer instead of offering option names.
  s += "    if (-not $onlyPos -and $valueOptions -ccontains \"$cmd $prev\") {\n";
  s += "        switch -Exact -CaseSensitive (\"$cmd $prev\") {\n" + values + "            default {}\n        }\n";
  s += "    } elseif (-not $onlyPos -and $wordToComplete.StartsWith('-')) {\n";
  s += "        switch -Exact -CaseSensitive ($cmd) {\n" + options + "            default {}\n        }\n";
  s += "    } else {\n";
  // Both switches run, so subcommand names and positional values for the same word are offered
  // together.
  s += "        switch -Exact -CaseSensitive ($cmd) {\n" + subcommands + "            default {}\n        }\n";
  s += "        switch -Exact -CaseSensitive ($cmd) {\n" + positionals + "            default {}\n        }\n";
  s += "    }\n";
  // The prefix test is ordinal and case-sensitive, like the switches.
  s += "    $candidates | Where-Object { $_[0].StartsWith($wordToComplete, [System.StringComparison]::Ordinal) } |\n";
  s += "        ForEach-Object { [System.Management.Automation.CompletionResult]::new($_[0], $_[0], $_[1], $_[2]) }\n";
  s += "}\n";
  return s;
}
