"""Shared by the install and package tests: what an installation holds, and systemd's verdict on a unit."""
import os
import shutil
import subprocess

import harness

REPO = os.path.normpath(os.path.join(harness.HERE, "..", ".."))

# Below the prefix.
INSTALLED = {
    "bin/orvane-digikey",
    "share/man/man1/orvane-digikey.1.gz",
    "share/bash-completion/completions/orvane-digikey",
    "share/zsh/vendor-completions/_orvane-digikey",
    "share/fish/vendor_completions.d/orvane-digikey.fish",
    "lib/systemd/system/orvane-digikey.service",
    "lib/systemd/system/orvane-digikey@.service",
    "share/orvane-digikey/env.example",
}
COMPLETIONS = {
    "bash": "share/bash-completion/completions/orvane-digikey",
    "zsh": "share/zsh/vendor-completions/_orvane-digikey",
    "fish": "share/fish/vendor_completions.d/orvane-digikey.fish",
}


def files_below(root):
    return {os.path.relpath(os.path.join(d, f), root) for d, _, files in os.walk(root) for f in files}


def verify_unit(test, unit, manpath=None):
    """systemd-analyze verify: exit 0 and nothing said. Skips only where systemd-analyze cannot run at all."""
    if shutil.which("systemd-analyze") is None:
        test.skipTest("systemd-analyze is not installed (scripts/install-deps installs systemd)")
    env = dict(os.environ)
    if manpath:
        env["MANPATH"] = manpath
    result = subprocess.run(["systemd-analyze", "verify", unit], env=env, capture_output=True, timeout=120)
    output = (result.stdout + result.stderr).decode()
    test.assertEqual((result.returncode, output), (0, ""), unit)
