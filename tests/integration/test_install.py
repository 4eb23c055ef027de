"""`install` on a temporary home directory: the files it writes, the .bashrc hook, and its failures."""
import os
import resource
import shutil
import signal
import subprocess
import tempfile
import unittest

from harness import BIN, HERE, clean_env, run

SKILLS = os.path.join(HERE, "..", "..", "skills")
MARKER = b"# orvane-digikey completions"
HOOK = b'\n# orvane-digikey completions\neval "$(orvane-digikey completions bash 2>/dev/null)"\n'
NO_BASHRC = "WARN: .bashrc: No such file or directory\n"
APPENDED = "OK: appended completion source line to ~/.bashrc (open a new shell for it to take effect)\n"

MAIN_SKILL = ".claude/skills/orvane-digikey/SKILL.md"
BUILD_SKILL = ".claude/skills/orvane-digikey-build/SKILL.md"
COMPLETIONS = ".local/share/bash-completion/completions/orvane-digikey"


def read(path):
    with open(path, "rb") as f:
        return f.read()


def installed_lines(home):
    return (f"OK: installed skill \u2192 {home}/{MAIN_SKILL}\n"
            f"OK: installed build skill \u2192 {home}/{BUILD_SKILL}\n"
            f"OK: installed completions \u2192 {home}/{COMPLETIONS}\n")


class InstallTest(unittest.TestCase):
    def setUp(self):
        self.home = tempfile.mkdtemp()
        self.addCleanup(shutil.rmtree, self.home)

    def install(self, home=None, **kwargs):
        r = run(["install"], env=clean_env(HOME=home or self.home), **kwargs)
        return r.returncode, r.stdout.decode(), r.stderr.decode()

    def write_bashrc(self, content):
        with open(os.path.join(self.home, ".bashrc"), "wb") as f:
            f.write(content)

    def bashrc(self):
        return read(os.path.join(self.home, ".bashrc"))


class FilesWritten(InstallTest):
    def test_fresh_home_gets_the_files_and_no_bashrc(self):
        self.assertEqual(self.install(), (0, installed_lines(self.home), NO_BASHRC))
        self.assertFalse(os.path.exists(os.path.join(self.home, ".bashrc")))
        self.assertEqual(read(os.path.join(self.home, MAIN_SKILL)),
                         read(os.path.join(SKILLS, "orvane-digikey", "SKILL.md")))
        self.assertEqual(read(os.path.join(self.home, BUILD_SKILL)),
                         read(os.path.join(SKILLS, "orvane-digikey-build", "SKILL.md")))
        self.assertEqual(read(os.path.join(self.home, COMPLETIONS)), run(["completions", "bash"]).stdout)

    def test_existing_files_are_replaced(self):
        for rel in (MAIN_SKILL, COMPLETIONS):
            os.makedirs(os.path.dirname(os.path.join(self.home, rel)), exist_ok=True)
            with open(os.path.join(self.home, rel), "wb") as f:
                f.write(b"stale content that is longer than nothing\n" * 1000)
        self.assertEqual(self.install()[0], 0)
        self.assertEqual(read(os.path.join(self.home, MAIN_SKILL)),
                         read(os.path.join(SKILLS, "orvane-digikey", "SKILL.md")))
        self.assertEqual(read(os.path.join(self.home, COMPLETIONS)), run(["completions", "bash"]).stdout)

    def test_skill_documents_carry_their_names(self):
        for rel, name in ((MAIN_SKILL, b"orvane-digikey"), (BUILD_SKILL, b"orvane-digikey-build")):
            text = read(os.path.join(SKILLS, os.path.dirname(rel).split("/")[-1], "SKILL.md"))
            front, _, body = text.partition(b"\n---\n")
            self.assertTrue(front.startswith(b"---\nname: " + name + b"\ndescription: "), rel)
            self.assertTrue(body.strip(), rel)


class BashrcHook(InstallTest):
    def test_hook_is_appended_once_and_earlier_content_kept(self):
        cases = [
            ("ends with a newline", b"export EDITOR=vi\nalias ll='ls -l'\n"),
            ("no final newline", b"export EDITOR=vi"),
            ("empty", b""),
            ("not UTF-8", b"PS1='\xff\xfe> '\n"),
        ]
        for name, before in cases:
            with self.subTest(name):
                self.write_bashrc(before)
                self.assertEqual(self.install(), (0, installed_lines(self.home) + APPENDED, ""))
                self.assertEqual(self.bashrc(), before + HOOK)
                # A second run finds the marker and leaves the file alone.
                self.assertEqual(self.install(), (0, installed_lines(self.home), ""))
                self.assertEqual(self.bashrc(), before + HOOK)

    def test_marker_anywhere_counts_as_hooked(self):
        for before in (b"source ~/.extra  # orvane-digikey completions are loaded there\n",
                       b"\xff\xfe invalid text, then # orvane-digikey completions\n"):
            with self.subTest(before):
                self.write_bashrc(before)
                self.assertEqual(self.install(), (0, installed_lines(self.home), ""))
                self.assertEqual(self.bashrc(), before)

    def test_hooked_bashrc_loads_the_completions(self):
        self.write_bashrc(b"")
        self.install()
        bindir = os.path.join(self.home, "bin")
        os.mkdir(bindir)
        os.symlink(os.path.abspath(BIN), os.path.join(bindir, "orvane-digikey"))
        env = clean_env(HOME=self.home, PATH=bindir + os.pathsep + os.environ["PATH"])
        r = subprocess.run(["bash", "--norc", "--noprofile", "-c", 'source ~/.bashrc; complete -p orvane-digikey'],
                           env=env, capture_output=True, text=True, timeout=60)
        self.assertEqual((r.returncode, r.stdout, r.stderr),
                         (0, "complete -F _orvane_digikey orvane-digikey\n", ""))

    def test_unusable_bashrc_is_a_warning(self):
        os.mkdir(os.path.join(self.home, ".bashrc"))
        self.assertEqual(self.install(), (0, installed_lines(self.home), "WARN: .bashrc: Is a directory\n"))

    def test_failed_append_is_a_warning_and_leaves_the_file(self):
        # A file size limit at the current size of .bashrc makes the append fail (root ignores permissions).
        # The padding keeps .bashrc larger than every file written before it.
        before = b"# padding\n" * 8000

        def limit_file_size():
            signal.signal(signal.SIGXFSZ, signal.SIG_IGN)
            resource.setrlimit(resource.RLIMIT_FSIZE, (len(before), len(before)))

        self.write_bashrc(before)
        r = subprocess.run([BIN, "install"], env=clean_env(HOME=self.home), preexec_fn=limit_file_size,
                           capture_output=True, timeout=60)
        self.assertEqual((r.returncode, r.stdout.decode(), r.stderr.decode()),
                         (0, installed_lines(self.home), "WARN: .bashrc: File too large\n"))
        self.assertEqual(self.bashrc(), before)


class Failures(InstallTest):
    def test_home_missing_or_empty(self):
        for env in (clean_env(HOME=None), clean_env(HOME="")):
            with self.subTest(home=env.get("HOME")):
                r = subprocess.run([BIN, "install"], env=env, cwd=self.home, capture_output=True, timeout=60)
                self.assertEqual((r.returncode, r.stdout, r.stderr), (1, b"", b"ERROR: HOME env var not set\n"))
                self.assertEqual(os.listdir(self.home), [])

    def test_home_that_is_not_text_counts_as_unset(self):
        # A real, writable directory whose name is not valid UTF-8 ("\udcff" is the byte 0xFF here).
        home = os.path.join(self.home, "home-\udcff")
        os.mkdir(home)
        r = subprocess.run([BIN, "install"], env=clean_env(HOME=home), cwd=self.home, capture_output=True, timeout=60)
        self.assertEqual((r.returncode, r.stdout, r.stderr), (1, b"", b"ERROR: HOME env var not set\n"))
        self.assertEqual(os.listdir(home), [])
        self.assertEqual(os.listdir(self.home), [os.path.basename(home)])

    def test_first_failing_step_ends_the_run(self):
        def file_at(rel):
            def make(home):
                os.makedirs(os.path.dirname(os.path.join(home, rel)), exist_ok=True)
                open(os.path.join(home, rel), "w").close()
            return make

        def dir_at(rel):
            return lambda home: os.makedirs(os.path.join(home, rel))

        cases = [
            # (name, what is in the way, HOME below the temporary folder, OK lines before the failure, error)
            ("home below a regular file", file_at("plain-file"), "plain-file/home", 0,
             "create {home}/.claude/skills/orvane-digikey: Not a directory"),
            ("main skill is a directory", dir_at(MAIN_SKILL), "", 0, "write {home}/" + MAIN_SKILL + ": Is a directory"),
            ("build skill folder is a file", file_at(".claude/skills/orvane-digikey-build"), "", 1,
             "create {home}/.claude/skills/orvane-digikey-build: Not a directory"),
            ("completions script is a directory", dir_at(COMPLETIONS), "", 2,
             "write {home}/" + COMPLETIONS + ": Is a directory"),
        ]
        for name, in_the_way, below, done, error in cases:
            with self.subTest(name):
                shutil.rmtree(self.home)
                os.mkdir(self.home)
                in_the_way(self.home)
                self.write_bashrc(b"keep\n")
                home = os.path.join(self.home, below) if below else self.home
                lines = "".join(installed_lines(home).splitlines(keepends=True)[:done])
                self.assertEqual(self.install(home), (1, lines, f"ERROR: {error.format(home=home)}\n"))
                self.assertEqual(self.bashrc(), b"keep\n")
                if done:
                    self.assertEqual(read(os.path.join(home, MAIN_SKILL)),
                                     read(os.path.join(SKILLS, "orvane-digikey", "SKILL.md")))

if __name__ == "__main__":
    unittest.main()
