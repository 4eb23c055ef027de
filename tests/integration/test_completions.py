"""`completions`: the scripts for each shell, loaded into the real shells and asked for candidates."""
import os
import re
import shutil
import subprocess
import tempfile
import unittest

from harness import run

SUBCOMMANDS = ["serve", "search", "part", "health", "bom", "substitutes", "mcp", "app", "install", "completions", "help"]
SHELLS = ["bash", "elvish", "fish", "powershell", "zsh"]
OPTIONS = {
    "serve": ["--port", "--demo", "--cache", "--token-file", "--site", "--language", "--currency"],
    "search": ["--limit", "--in-stock-only", "--api", "--site", "--language", "--currency"],
    "part": ["--api", "--site", "--language", "--currency"],
    "health": ["--api"],
    "bom": ["--boards", "--spares", "--format", "--column", "--fail-on", "--strict", "--suggest", "--take", "--jobs",
            "--api", "--site", "--language", "--currency"],
    "substitutes": ["--need", "--limit", "--format", "--api"],
    "mcp": ["--api"],
    "app": ["--port", "--api", "--tab-name", "--no-tab", "--dev"],
    "install": [],
    "completions": [],
}

# (command line up to the cursor, candidates offered), the same in bash, zsh and fish.
CASES = [
    ("orvane-digikey se", ["search", "serve"]),
    ("orvane-digikey ", SUBCOMMANDS),
    ("orvane-digikey -", ["--help", "--version", "-V", "-h"]),
    ("orvane-digikey search --", ["--api", "--currency", "--help", "--in-stock-only", "--language", "--limit",
                                  "--site"]),
    ("orvane-digikey search x --currency E", ["EUR"]),
    ("orvane-digikey search LM317 --in", ["--in-stock-only"]),
    ("orvane-digikey search --limit 5 --a", ["--api"]),
    ("orvane-digikey app --no-tab --t", ["--tab-name"]),
    ("orvane-digikey completions ", SHELLS),
    ("orvane-digikey completions p", ["powershell"]),
    ("orvane-digikey help pa", ["part"]),
    ("orvane-digikey install --", ["--help"]),
    ("orvane-digikey serve --port ", []),
    ("orvane-digikey serve --d", ["--demo"]),
]

# Starts an interactive zsh on a pseudo-terminal, loads the script after compinit,
# types the line and a Tab, and records every match the completion system adds.
ZSH_DRIVER = r"""
zmodload zsh/zpty
script=$1 out=$2 line=$3
: > $out
run() {
  zpty -w z "$1; print __ready\$((1+$2))__"
  zpty -r -m z junk "*__ready$((1+$2))__*" || exit 3
}
zpty z zsh -f -i
run "PS1='' PROMPT2=''; unsetopt beep; autoload -Uz compinit; compinit -u -D" 1
run "source ${(q)script}" 2
run "compadd() { local a; for a in \"\$@\"; do [[ \$a == -- ]] && break; [[ \$a == -[OAD]* ]] && { builtin compadd \"\$@\"; return; }; done; local -a hits; builtin compadd -O hits \"\$@\"; print -rl -- \$hits >> ${(q)out}; builtin compadd \"\$@\"; }" 3
run "zle -C __complete complete-word _main_complete; __capture() { zle __complete; print -r -- __completed__ >> ${(q)out}; }; zle -N __capture; bindkey '^I' __capture" 4
zpty -w -n z "$line"$'\t'
for i in {1..400}; do
  while zpty -r -t z junk; do :; done
  grep -q __completed__ $out && break
  sleep 0.05
done
zpty -d z
"""


def script_for(shell):
    r = run(["completions", shell])
    if r.returncode != 0 or r.stderr:
        raise AssertionError(f"completions {shell}: status {r.returncode}, stderr {r.stderr!r}")
    return r.stdout.decode()


class ShellTest(unittest.TestCase):
    def setUp(self):
        self.dir = tempfile.mkdtemp()
        self.addCleanup(shutil.rmtree, self.dir)

    def write(self, name, text):
        path = os.path.join(self.dir, name)
        with open(path, "w") as f:
            f.write(text)
        return path


class Bash(ShellTest):
    def complete(self, script, line):
        words = line.split(" ")
        cmd = ('source "$1"; shift; COMP_WORDS=("$@"); COMP_CWORD=$(($# - 1)); COMPREPLY=(); '
               '_orvane_digikey; printf "%s\\n" "${COMPREPLY[@]}"')
        r = subprocess.run(["bash", "--norc", "--noprofile", "-c", cmd, "bash", script, *words],
                           capture_output=True, text=True, timeout=30)
        self.assertEqual(r.stderr, "", line)
        return sorted(w for w in r.stdout.split("\n") if w)

    def test_offers_subcommands_options_and_shells(self):
        script = self.write("orvane-digikey.bash", script_for("bash"))
        for line, expected in CASES:
            self.assertEqual(self.complete(script, line), sorted(expected), line)

    def test_option_values_given_with_an_equals_sign(self):
        # Bash hands "--limit=5" over as three words.
        script = self.write("orvane-digikey.bash", script_for("bash"))
        for words, expected in [("orvane-digikey search --limit = 5 --a", ["--api"]),
                                ("orvane-digikey search --limit =", []),
                                ("orvane-digikey completions -- ", SHELLS)]:
            self.assertEqual(self.complete(script, words), sorted(expected), words)

    def test_needs_no_bash_completion_helpers(self):
        script = script_for("bash")
        for helper in ("_init_completion", "_get_comp_words_by_ref", "__ltrim_colon_completions", "_filedir"):
            self.assertNotIn(helper, script)
        # Loaded as the .bashrc hook loads it, in a shell without any completion package.
        r = subprocess.run(["bash", "--norc", "--noprofile", "-c", 'eval "$1"; complete -p orvane-digikey',
                            "bash", script], capture_output=True, text=True, timeout=30)
        self.assertEqual((r.returncode, r.stderr), (0, ""))
        self.assertEqual(r.stdout, "complete -F _orvane_digikey orvane-digikey\n")


class Zsh(ShellTest):
    def test_offers_subcommands_options_and_shells(self):
        script = self.write("_orvane-digikey", script_for("zsh"))
        driver = self.write("driver.zsh", ZSH_DRIVER)
        out = os.path.join(self.dir, "matches")
        for line, expected in CASES:
            subprocess.run(["zsh", "-f", driver, script, out, line], timeout=60, check=True,
                           stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
            with open(out) as f:
                matches = f.read().split("\n")
            self.assertIn("__completed__", matches, line)
            got = sorted(m for m in matches[:matches.index("__completed__")] if m)
            self.assertEqual(got, sorted(expected), line)

    def test_options_already_given_are_not_offered_again(self):
        script = self.write("_orvane-digikey", script_for("zsh"))
        driver = self.write("driver.zsh", ZSH_DRIVER)
        out = os.path.join(self.dir, "matches")
        subprocess.run(["zsh", "-f", driver, script, out, "orvane-digikey app --port 8891 --"], timeout=60,
                       check=True, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        with open(out) as f:
            got = sorted(m for m in f.read().split("\n") if m and m != "__completed__")
        self.assertEqual(got, ["--api", "--dev", "--help", "--no-tab", "--tab-name"])


class Fish(ShellTest):
    def complete(self, script, line):
        r = subprocess.run(["fish", "--no-config", "-c", 'source $argv[1]; complete -C $argv[2]', script, line],
                           capture_output=True, text=True, timeout=30)
        self.assertEqual(r.stderr, "", line)
        return [entry.split("\t") for entry in r.stdout.split("\n") if entry]

    def test_offers_subcommands_options_and_shells(self):
        script = self.write("orvane-digikey.fish", script_for("fish"))
        for line, expected in CASES:
            self.assertEqual(sorted(e[0] for e in self.complete(script, line)), sorted(expected), line)

    def test_shows_help_texts(self):
        script = self.write("orvane-digikey.fish", script_for("fish"))
        self.assertEqual(self.complete(script, "orvane-digikey sea"),
                         [["search", "One-shot search: prints JSON results for a keyword or MPN"]])
        self.assertEqual(self.complete(script, "orvane-digikey app --de"),
                         [["--dev", "Enable `/eval` hot-patch channel for development"]])


class ScriptsWithoutAShellHere(unittest.TestCase):
    """Elvish and PowerShell are not installed here: read their scripts instead."""

    # The part of each script that lists options, and there the options of one command.
    OPTION_SECTION = {
        "elvish": ("var options = ", "var positionals"),
        "powershell": ("$wordToComplete.StartsWith('-')) {", "    } else {"),
    }
    OPTION_BLOCK = {
        "elvish": r"&'{path}'=\[\n(.*?)\n        \]",
        "powershell": r"\n            '{path}' \{{\n(.*?)\n            \}}",
    }

    def test_list_each_commands_options(self):
        expected = {"orvane-digikey": ["-h", "--help", "-V", "--version"]}
        expected.update({f"orvane-digikey {sub}": opts + ["-h", "--help"] for sub, opts in OPTIONS.items()})
        for shell, (begin, end) in self.OPTION_SECTION.items():
            script = script_for(shell)
            section = script[script.index(begin):script.index(end, script.index(begin))]
            for path, options in expected.items():
                block = re.search(self.OPTION_BLOCK[shell].format(path=re.escape(path)), section, re.S)
                self.assertIsNotNone(block, f"{shell}: {path}")
                listed = re.findall(r"'(-[^' ]*)'", block.group(1))
                self.assertEqual(sorted(set(listed)), sorted(options), f"{shell}: {path}")

    def test_name_subcommands_shells_and_options_taking_values(self):
        value_options = ["serve --port", "serve --cache", "search --limit", "search --api", "part --api",
                         "health --api",
                         "app --port", "app --api", "app --tab-name"]
        for shell in ("elvish", "powershell"):
            script = script_for(shell)
            for word in SUBCOMMANDS + SHELLS:
                self.assertIn(f"'{word}'", script, shell)
            # The script skips these options' values when it looks for the subcommand.
            for opt in value_options:
                self.assertIn(f"'orvane-digikey {opt}'", script, shell)
            self.assertNotIn("'orvane-digikey search --in-stock-only'", script, shell)

    def test_other_shell_names_are_usage_errors(self):
        r = run(["completions", "tcsh"])
        self.assertEqual((r.returncode, r.stdout), (2, b""))
        for shell in SHELLS:
            self.assertIn(shell.encode(), r.stderr)


if __name__ == "__main__":
    unittest.main()
