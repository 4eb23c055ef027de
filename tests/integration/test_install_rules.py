"""cmake --install and make install: the executable, manual page, completions and unit where each belongs."""
import gzip
import os
import subprocess
import tempfile
import unittest

import harness
from install_layout import COMPLETIONS, INSTALLED, REPO, files_below, verify_unit

BUILD_DIR = os.environ.get("ORVANE_BUILD_DIR") or os.path.dirname(harness.BIN)


class CmakeInstall(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.tmp = tempfile.TemporaryDirectory(prefix="orvane-prefix-")
        cls.prefix = cls.tmp.name
        result = subprocess.run(["cmake", "--install", BUILD_DIR, "--prefix", cls.prefix], capture_output=True,
                                timeout=300)
        assert result.returncode == 0, result.stderr.decode()

    @classmethod
    def tearDownClass(cls):
        cls.tmp.cleanup()

    def path(self, relative):
        return os.path.join(self.prefix, relative)

    def test_installs_each_file_where_it_belongs_and_nothing_else(self):
        self.assertEqual(files_below(self.prefix), INSTALLED)
        result = subprocess.run([self.path("bin/orvane-digikey"), "--version"], env=harness.clean_env(),
                                capture_output=True, timeout=60)
        self.assertEqual(result.stdout, f"orvane-digikey {harness.VERSION}\n".encode())

    def test_completions_and_manual_page_are_the_ones_the_program_writes(self):
        for shell, relative in COMPLETIONS.items():
            with self.subTest(shell=shell):
                with open(self.path(relative), "rb") as f:
                    self.assertEqual(f.read(), harness.run(["completions", shell]).stdout)
        with gzip.open(self.path("share/man/man1/orvane-digikey.1.gz")) as installed, \
                open(os.path.join(BUILD_DIR, "generated", "orvane-digikey.1"), "rb") as built:
            self.assertEqual(installed.read(), built.read())

    def test_the_unit_starts_the_installed_executable_and_verifies(self):
        unit = self.path("lib/systemd/system/orvane-digikey.service")
        with open(unit) as f:
            lines = f.read().split("\n")
        self.assertIn(f"ExecStart={self.prefix}/bin/orvane-digikey serve", lines)
        for setting in ["DynamicUser=yes", "EnvironmentFile=/etc/orvane-digikey/env", "Restart=on-failure",
                        "ProtectSystem=strict", "ProtectHome=yes", "NoNewPrivileges=yes", "CapabilityBoundingSet="]:
            self.assertIn(setting, lines)
        verify_unit(self, unit, manpath=self.path("share/man"))

    def test_the_instance_template_serves_on_the_port_it_is_named_by_and_verifies(self):
        template = self.path("lib/systemd/system/orvane-digikey@.service")
        with open(template) as f:
            text = f.read()
        lines = text.split("\n")
        self.assertIn(f"ExecStart={self.prefix}/bin/orvane-digikey serve --port %i", lines)
        for setting in ["DynamicUser=yes", "EnvironmentFile=/etc/orvane-digikey/env", "Restart=on-failure",
                        "ProtectSystem=strict", "NoNewPrivileges=yes", "CapabilityBoundingSet="]:
            self.assertIn(setting, lines)
        with tempfile.TemporaryDirectory(prefix="orvane-units-") as units:
            instance = os.path.join(units, "orvane-digikey@8778.service")
            with open(instance, "w") as f:
                f.write(text)
            verify_unit(self, instance, manpath=self.path("share/man"))


class MakeInstall(unittest.TestCase):
    def test_make_install_takes_the_prefix(self):
        with tempfile.TemporaryDirectory(prefix="orvane-make-install-") as prefix:
            result = subprocess.run(["make", "-s", "install", f"PREFIX={prefix}"], cwd=REPO, capture_output=True,
                                    timeout=3000)
            self.assertEqual(result.returncode, 0, result.stderr.decode())
            self.assertEqual(files_below(prefix), INSTALLED)
            version = subprocess.run([os.path.join(prefix, "bin", "orvane-digikey"), "--version"],
                                     capture_output=True, timeout=60)
            self.assertEqual(version.stdout, f"orvane-digikey {harness.VERSION}\n".encode())


if __name__ == "__main__":
    unittest.main()
