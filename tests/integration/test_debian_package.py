"""The Debian package of `make package`: its fields and files, then a real install, use and purge."""
import glob
import os
import re
import shutil
import subprocess
import tempfile
import unittest

import harness
from install_layout import COMPLETIONS, INSTALLED, REPO, verify_unit

PACKAGE_DIR = os.environ.get("ORVANE_PACKAGE_DIR") or os.path.join(REPO, "build")
VERSION = harness.VERSION


def run(*args, **kw):
    return subprocess.run(list(args), capture_output=True, timeout=kw.pop("timeout", 600), **kw)


def package_path(test):
    found = glob.glob(os.path.join(PACKAGE_DIR, f"orvane-digikey_{VERSION}_*.deb"))
    if len(found) != 1:
        test.fail(f"expected one orvane-digikey_{VERSION}_*.deb in {PACKAGE_DIR}, found {found}: run `make package`")
    return found[0]


def owning_package(library):
    """The installed package that holds a shared library, trying the /usr-merged spellings of its path."""
    real = os.path.realpath(library)
    for path in dict.fromkeys([library, real, re.sub(r"^/usr", "", real), "/usr" + real]):
        result = run("dpkg", "-S", path)
        if result.returncode == 0:
            return result.stdout.decode().split(":")[0]
    raise AssertionError(f"no package holds {library}")


def installed(name="orvane-digikey"):
    result = run("dpkg-query", "-W", "-f=${db:Status-Status}", name)
    return result.returncode == 0 and result.stdout == b"installed"


class PackageContents(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.deb = package_path(cls)
        cls.tmp = tempfile.TemporaryDirectory(prefix="orvane-deb-")
        subprocess.run(["dpkg-deb", "-x", cls.deb, cls.tmp.name], check=True, timeout=120)

    @classmethod
    def tearDownClass(cls):
        cls.tmp.cleanup()

    def field(self, name):
        return run("dpkg-deb", "-f", self.deb, name).stdout.decode().strip()

    def test_fields(self):
        self.assertEqual(self.field("Package"), "orvane-digikey")
        self.assertEqual(self.field("Version"), VERSION)
        self.assertEqual(self.field("Architecture"), run("dpkg", "--print-architecture").stdout.decode().strip())

    def test_depends_names_the_package_of_every_shared_library(self):
        depends = {d.split()[0] for d in self.field("Depends").split(", ")}
        executable = os.path.join(self.tmp.name, "usr/bin/orvane-digikey")
        needed = re.findall(r"\(NEEDED\).*\[(.+)\]", run("readelf", "-d", executable).stdout.decode())
        listing = run("ldd", executable).stdout.decode()
        found = dict(re.findall(r"^\s*(\S+) => (/\S+)", listing, re.M))
        # The dynamic loader is listed by its path alone ("/lib64/ld-linux-x86-64.so.2 (0x...)").
        found.update((os.path.basename(path), path) for path in re.findall(r"^\s*(/\S+) \(0x", listing, re.M))
        self.assertIn("libcurl.so.4", needed)
        # Opened on first use by serve and app, so not among the linked ones; its package is named all the same.
        self.assertNotIn("libmicrohttpd.so.12", needed)
        cache = run("/sbin/ldconfig", "-p").stdout.decode()
        found.update(re.findall(r"^\s*(libmicrohttpd\.so\.\d+) \(.*\) => (/\S+)", cache, re.M))
        for soname in needed + ["libmicrohttpd.so.12"]:
            with self.subTest(soname=soname):
                self.assertIn(owning_package(found[soname]), depends)

    def test_files_below_usr_and_maintainer_scripts(self):
        listing = run("dpkg-deb", "-c", self.deb).stdout.decode()
        files = {line.split()[-1].lstrip("./") for line in listing.splitlines() if not line.startswith("d")}
        self.assertEqual(files, {"usr/" + f for f in INSTALLED})
        with open(os.path.join(self.tmp.name, "usr/lib/systemd/system/orvane-digikey.service")) as unit:
            self.assertIn("ExecStart=/usr/bin/orvane-digikey serve\n", unit.read())
        control = run("dpkg-deb", "-I", self.deb).stdout.decode()
        for script in ["postinst", "postrm"]:
            self.assertRegex(control, rf"\d+ bytes, +\d+ lines +\* +{script} +#!/bin/sh")


@unittest.skipUnless(os.geteuid() == 0, "installing a package needs root")
class InstallAndPurge(unittest.TestCase):
    """Leaves the machine as it found it: the package is purged whatever happens in between."""

    def test_installs_runs_and_purges_cleanly(self):
        deb = package_path(self)
        if installed():
            self.fail("orvane-digikey is already installed here; this test would replace it "
                      "(remove it with `apt-get purge orvane-digikey` to run the test)")
        apt = ["apt-get", "-y", "-q", "-o", "DPkg::Lock::Timeout=600"]
        env = dict(os.environ, DEBIAN_FRONTEND="noninteractive")
        try:
            result = run(*apt, "install", os.path.abspath(deb), env=env)
            self.assertEqual(result.returncode, 0, result.stdout.decode() + result.stderr.decode())

            version = run("orvane-digikey", "--version", env=harness.clean_env())
            self.assertEqual((shutil.which("orvane-digikey"), version.stdout),
                             ("/usr/bin/orvane-digikey", f"orvane-digikey {harness.VERSION}\n".encode()))
            listed = set(run("dpkg", "-L", "orvane-digikey").stdout.decode().split("\n"))
            for path in ["/usr/share/man/man1/orvane-digikey.1.gz", *("/usr/" + f for f in COMPLETIONS.values())]:
                self.assertIn(path, listed)
            manual = run("man", "orvane-digikey", env=dict(os.environ, MANWIDTH="80", LANG="C.UTF-8"))
            self.assertIn("orvane-digikey serve [--port PORT] [--demo]", manual.stdout.decode())

            # The secret's file: created by the package, root's alone.
            for path, mode in [("/etc/orvane-digikey", 0o700), ("/etc/orvane-digikey/env", 0o600)]:
                st = os.stat(path)
                self.assertEqual((oct(st.st_mode & 0o777), st.st_uid, st.st_gid), (oct(mode), 0, 0), path)
            verify_unit(self, "/usr/lib/systemd/system/orvane-digikey.service")
        finally:
            purge = run(*apt, "purge", "orvane-digikey", env=env)
        self.assertEqual(purge.returncode, 0, purge.stderr.decode())
        self.assertFalse(installed())
        for path in ["/usr/bin/orvane-digikey", "/etc/orvane-digikey", "/usr/lib/systemd/system/orvane-digikey.service"]:
            self.assertFalse(os.path.exists(path), path)


if __name__ == "__main__":
    unittest.main()
