"""orvane-digikey(1): written from the command tree at build time, rendered by man without a warning."""
import glob
import os
import re
import subprocess
import unittest

import harness

BUILD_DIR = os.environ.get("ORVANE_BUILD_DIR") or os.path.dirname(harness.BIN)
PAGE = os.path.join(BUILD_DIR, "generated", "orvane-digikey.1")
SRC = os.path.join(harness.HERE, "..", "..", "src")
SUBCOMMANDS = ["serve", "search", "part", "health", "bom", "substitutes", "mcp", "app", "install", "completions"]


def render(path, width=80):
    """What `MANWIDTH=80 man -l` shows, with groff's own complaints (all warnings on) mixed in."""
    env = dict(os.environ, MANWIDTH=str(width), LANG="C.UTF-8", LC_ALL="C.UTF-8")
    env.pop("MANPAGER", None)
    env.pop("PAGER", None)
    result = subprocess.run(["man", "--warnings=all", "-l", path], env=env, stdout=subprocess.PIPE,
                            stderr=subprocess.STDOUT, timeout=60)
    return result.returncode, result.stdout.decode()


def block(text, heading, indent):
    """The lines after `heading` (at `indent` spaces) up to the next heading at that indent or less."""
    lines = text.split("\n")
    start = lines.index(" " * indent + heading)
    end = start + 1
    while end < len(lines) and not re.match(r"^ {0,%d}\S" % indent, lines[end]):
        end += 1
    return "\n".join(lines[start + 1:end])


class ManualPage(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.status, cls.text = render(PAGE)

    def test_renders_at_80_columns_without_warnings(self):
        self.assertEqual(self.status, 0, self.text)
        for marker in ["warning", "troff:", "<standard input>", "\ufffd"]:
            self.assertNotIn(marker, self.text)
        self.assertLessEqual(max(len(line) for line in self.text.split("\n")), 80)
        headings = [line for line in self.text.split("\n") if re.match(r"^[A-Z][A-Z ]+$", line)]
        self.assertEqual(headings, ["NAME", "SYNOPSIS", "DESCRIPTION", "OPTIONS", "COMMANDS", "ENVIRONMENT", "FILES",
                                    "EXIT STATUS", "EXAMPLES"])

    def test_every_option_of_every_subcommand_with_its_default(self):
        commands = block(self.text, "COMMANDS", 0)
        for sub in SUBCOMMANDS:
            with self.subTest(sub=sub):
                help_text = harness.run([sub, "--help"]).stdout.decode()
                section = block(commands, sub, 3)
                for option in set(re.findall(r"--[a-z][a-z-]+", help_text)) - {"--help"}:
                    self.assertIn(option, section)
        for sub, default in [("serve", "8777"), ("search", "10"), ("app", "8891"), ("app", "DigiKey Search")]:
            self.assertIn(f"Default: {default}.", block(commands, sub, 3))

    def test_every_variable_the_program_reads_is_in_environment(self):
        names = set()
        for path in glob.glob(os.path.join(SRC, "**", "*.cc"), recursive=True):
            if not path.endswith("_test.cc"):
                names |= set(re.findall(r'"((?:DIGIKEY|ORVANE|VSCODE)_[A-Z_]+|HOME)"', open(path).read()))
        # Settings named ORVANE_TEST_ exist only in builds with tests, never in the installed program.
        names = {name for name in names if not name.startswith("ORVANE_TEST_")}
        self.assertIn("ORVANE_DEMO", names)
        environment = block(self.text, "ENVIRONMENT", 0)
        entries = set(re.findall(r"^       ([A-Z][A-Z_]+)(?:  |$)", environment, re.M))
        self.assertEqual(names - entries, set())

    def test_files_and_exit_statuses(self):
        files = block(self.text, "FILES", 0)
        for path in ["~/.claude/skills/orvane-digikey/SKILL.md", "~/.local/share/bash-completion/completions/orvane-digikey",
                     "/etc/orvane-digikey/env"]:
            self.assertIn(path, files)
        statuses = re.findall(r"^       (\d)  ", block(self.text, "EXIT STATUS", 0), re.M)
        self.assertEqual(statuses, ["0", "1", "2"])


if __name__ == "__main__":
    unittest.main()
