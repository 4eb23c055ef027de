"""Start-up: version, help, usage errors, exit statuses and the console's colour rules."""
import re
import subprocess
import unittest

from harness import BIN, VERSION, clean_env, run, run_on_pty, run_with_stdout, start_on_named_port, stop

ESC = "\x1b"


class StartUp(unittest.TestCase):
    def test_version(self):
        r = run(["--version"])
        self.assertEqual((r.returncode, r.stdout, r.stderr), (0, f"orvane-digikey {VERSION}\n".encode(), b""))
        self.assertEqual(run(["-V"]).stdout, f"orvane-digikey {VERSION}\n".encode())

    def test_no_arguments_prints_help_on_stderr(self):
        r = run([])
        self.assertEqual(r.returncode, 2)
        self.assertEqual(r.stdout, b"")
        err = r.stderr.decode()
        self.assertIn("DigiKey Electronics search: CLI, backend HTTP service, and webview app", err)
        for sub in ("serve", "search", "part", "health", "bom", "substitutes", "mcp", "app", "install", "completions"):
            self.assertRegex(err, rf"(?m)^\s+{sub}\b")

    def test_help_goes_to_stdout_with_status_0(self):
        for args in (["--help"], ["-h"], ["search", "--help"], ["help", "search"], ["help"]):
            r = run(args)
            self.assertEqual(r.returncode, 0, args)
            self.assertEqual(r.stderr, b"", args)
            self.assertTrue(r.stdout, args)
        search_help = run(["help", "search"]).stdout.decode()
        for text in ("Keyword, manufacturer part number, or DigiKey part number", "Max results (1-50)",
                     "Only parts currently in stock", "DIGIKEY_API", "=10"):
            self.assertIn(text, search_help)
        serve_help = run(["serve", "--help"]).stdout.decode()
        self.assertIn("Port to listen on", serve_help)
        self.assertIn("DIGIKEY_PORT", serve_help)
        self.assertIn("8777", serve_help)
        app_help = run(["app", "--help"]).stdout.decode()
        for text in ("Nimbrel tab name", "DigiKey Search", "ORVANE_MOUSER_DEV", "8891",
                     "Enable `/eval` hot-patch channel for development"):
            self.assertIn(text, app_help)
        self.assertIn("bash,elvish,fish,powershell,zsh", run(["completions", "--help"]).stdout.decode())

    def test_usage_errors_exit_2_with_a_message(self):
        cases = [
            (["search"], "KEYWORD"),
            (["search", "--version", "x"], "--version"),
            (["search", "x", "--limit", "-1"], "--limit"),
            (["search", "x", "--limit", "4294967296"], "--limit"),
            (["search", "x", "extra"], "extra"),
            (["part", "x", "--port", "1"], "--port"),
            (["completions", "tcsh"], "bash,elvish,fish,powershell,zsh"),
            (["frobnicate"], "frobnicate"),
            (["--limit", "5"], "subcommand"),
        ]
        for args, needle in cases:
            r = run(args)
            self.assertEqual(r.returncode, 2, args)
            self.assertEqual(r.stdout, b"", args)
            self.assertIn(needle, r.stderr.decode(), args)

    def test_bare_help_is_the_top_level_help(self):
        top = run(["--help"])
        bare = run(["help"])
        self.assertEqual((bare.returncode, bare.stderr), (0, b""))
        self.assertEqual(bare.stdout, top.stdout)
        self.assertIn(b"DigiKey Electronics search: CLI, backend HTTP service, and webview app", bare.stdout)
        # With a topic it stays the topic's help.
        self.assertEqual(run(["help", "search"]).stdout, run(["search", "--help"]).stdout)

    def test_integers_are_decimal_only(self):
        expected = {"--port": "expected a decimal integer in [0 - 65535]",
                    "--limit": "expected a decimal integer in [0 - 4294967295]"}
        cases = [
            (["serve", "--port", "0x4e20"], "--port"),
            (["serve", "--port", "08080x"], "--port"),
            (["serve", "--port=0X10"], "--port"),
            (["serve", "--port", " 8080"], "--port"),
            (["serve", "--port", "65536"], "--port"),
            (["app", "--no-tab", "--port", "0x22b3"], "--port"),
            (["search", "x", "--limit", " 7"], "--limit"),
            (["search", "x", "--limit", "0x10"], "--limit"),
            (["search", "x", "--limit", "1e2"], "--limit"),
        ]
        for args, option in cases:
            with self.subTest(args=args):
                r = run(args, env=clean_env(DIGIKEY_API="http://127.0.0.1:1"))
                self.assertEqual((r.returncode, r.stdout), (2, b""))
                first = r.stderr.decode().splitlines()[0]
                self.assertTrue(first.startswith(option + ": "), first)
                self.assertIn(expected[option], first)

    def test_leading_zeros_are_decimal(self):
        # "0" + port: C's reading would take it as octal (or refuse an 8 or 9); it is the same port.
        for make in (lambda port: (["serve", "--port", "00" + str(port)], clean_env()),
                     lambda port: (["serve"], clean_env(DIGIKEY_PORT="0" + str(port)))):
            proc, port, head = start_on_named_port(make)
            stop(proc)
            self.assertEqual(head, f"OK: orvane-digikey backend listening on port {port}\n")

    def test_flags_take_no_value(self):
        for args in (["search", "x", "--in-stock-only=false"], ["search", "x", "--in-stock-only=true"],
                     ["app", "--no-tab=yes"], ["app", "--no-tab", "--dev=true"], ["app", "--dev="]):
            with self.subTest(args=args):
                r = run(args, env=clean_env(DIGIKEY_API="http://127.0.0.1:1"))
                self.assertEqual((r.returncode, r.stdout), (2, b""))
                flag = next(a for a in args if "=" in a)
                self.assertIn(flag.split("=")[0] + ": flags take no value", r.stderr.decode())

    def test_environment_values_are_checked_like_options(self):
        for name, value in (("DIGIKEY_PORT", "abc"), ("DIGIKEY_PORT", "70000"), ("DIGIKEY_PORT", "0x1f90"),
                            ("DIGIKEY_PORT", " 8080"), ("DIGIKEY_PORT", "80\udcff"), ("ORVANE_MOUSER_DEV", "1"),
                            ("ORVANE_MOUSER_DEV", "true\udcff")):
            args = ["serve"] if name == "DIGIKEY_PORT" else ["app", "--no-tab"]
            r = run(args, env=clean_env(**{name: value}))
            self.assertEqual(r.returncode, 2, (name, value))
            self.assertIn(name, r.stderr.decode())

    def test_handler_error_is_one_error_line_with_status_1(self):
        r = run(["install"], env=clean_env(HOME=None))
        self.assertEqual(r.returncode, 1)
        self.assertEqual(r.stdout, b"")
        lines = r.stderr.decode().splitlines()
        self.assertEqual(len(lines), 1, lines)
        self.assertRegex(lines[0], r"^ERROR: \S")


class Colour(unittest.TestCase):
    """Labels are coloured only when their own stream is a terminal; NO_COLOR changes nothing."""

    def error_line(self, stderr_tty, **env):
        _, err, status = run_on_pty(["install"], clean_env(HOME=None, **env), stdout_tty=False,
                                    stderr_tty=stderr_tty)
        self.assertEqual(status, 1)
        return err.strip("\n")

    def test_error_label_on_a_terminal(self):
        for env in ({}, {"NO_COLOR": "1"}, {"TERM": "dumb"}):
            line = self.error_line(True, **env)
            self.assertTrue(line.startswith(f"{ESC}[31m{ESC}[1mERROR:{ESC}[0m "), (env, line))

    def test_no_escape_when_redirected(self):
        line = self.error_line(False)
        self.assertNotIn(ESC, line)
        self.assertTrue(line.startswith("ERROR: "))

    def test_help_on_terminal_keeps_exit_status(self):
        out, _, status = run_on_pty(["--version"], clean_env(), stdout_tty=True, stderr_tty=False)
        self.assertEqual((status, out.strip()), (0, f"orvane-digikey {VERSION}"))


class FailedWrites(unittest.TestCase):
    """Output that cannot be written is an error (exit 1); a reader that went away is not."""

    def test_version_help_and_completions(self):
        for args in (["--version"], ["--help"], ["help", "search"], ["completions", "bash"], ["completions", "zsh"]):
            for target, status, err in (
                    ("full", 1, "ERROR: write standard output: No space left on device\n"),
                    ("closed", 1, "ERROR: write standard output: Bad file descriptor\n"),
                    ("broken pipe", 0, "")):
                with self.subTest(args=args, target=target):
                    self.assertEqual(run_with_stdout(args, target), (status, err))


class ClosedPipe(unittest.TestCase):
    def test_reader_that_goes_away_does_not_crash(self):
        # head exits after one byte; the program must neither die of SIGPIPE nor print a second error.
        r = subprocess.run(f"'{BIN}' --help | head -c1 >/dev/null; echo ${{PIPESTATUS[0]}}",
                           shell=True, executable="/bin/bash", env=clean_env(), capture_output=True, timeout=30)
        self.assertEqual(r.stdout.strip(), b"0")
        self.assertNotIn(b"ERROR", r.stderr)
        self.assertFalse(re.search(rb"AddressSanitizer|runtime error", r.stderr), r.stderr)


if __name__ == "__main__":
    unittest.main()
