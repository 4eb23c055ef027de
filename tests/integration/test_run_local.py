"""scripts/run-local (make run): the demo catalogue without credentials, DigiKey with them."""
import json
import os
import subprocess
import unittest
import urllib.request

import harness
from digikey_standin import DigiKeyStandin

RUN_LOCAL = os.path.join(harness.HERE, "..", "..", "scripts", "run-local")
DEMO_LINE = ("make run: no DIGIKEY_CLIENT_ID / DIGIKEY_CLIENT_SECRET, so the service answers from its demo catalogue "
             "(invented data); export both and run make run again for live DigiKey answers\n")


class RunLocal:
    """run-local on two ports it is given; waits for its "page:" line. The ports were free a moment
    before; should another process take one first, run-local says so and two others are tried."""

    def __init__(self, attempts=5, **env):
        for attempt in range(attempts):
            self.serve_port, self.app_port = harness.unused_port(), harness.unused_port()
            self.proc = subprocess.Popen(
                [RUN_LOCAL], stdin=subprocess.DEVNULL, stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                env=harness.clean_env(ORVANE_BIN=harness.BIN, DIGIKEY_PORT=str(self.serve_port),
                                      APP_PORT=str(self.app_port), **env))
            self.lines = []
            while not self.lines or not self.lines[-1].startswith("page: "):
                line = self.proc.stdout.readline().decode()
                if not line:
                    out, err = harness.stop(self.proc)
                    if "already in use" in err and attempt + 1 < attempts:
                        break
                    raise RuntimeError(f"run-local ended early:\n{''.join(self.lines)}{out}\n{err}")
                self.lines.append(line)
            else:
                break
        self.api = f"http://127.0.0.1:{self.serve_port}"

    def health(self):
        with urllib.request.urlopen(self.api + "/health", timeout=30) as answer:
            return json.load(answer)

    def stop(self):
        harness.stop(self.proc)


class RunLocalTest(unittest.TestCase):
    def test_without_credentials_the_demo_answers_the_command_line(self):
        run = RunLocal()
        try:
            search = harness.run(["search", "lm358", "--api", run.api])
            health = run.health()
        finally:
            run.stop()
        self.assertIn(DEMO_LINE, run.lines)
        self.assertEqual(run.lines[-1], f"page: http://127.0.0.1:{run.app_port}/\n")
        self.assertEqual(health["demo"], True)
        self.assertEqual(search.returncode, 0, search.stderr)
        self.assertEqual([c["mpn"] for c in json.loads(search.stdout)["components"]],
                         ["LM358DR2G", "LM358P", "LM358AN/NOPB"])
        self.assertEqual(search.stderr.decode(), "OK: 3 components (query: lm358)\n")

    def test_with_credentials_it_runs_live(self):
        with DigiKeyStandin() as standin:
            run = RunLocal(DIGIKEY_CLIENT_ID="id", DIGIKEY_CLIENT_SECRET="secret", DIGIKEY_API_ORIGIN=standin.origin)
            try:
                health = run.health()
            finally:
                run.stop()
            self.assertTrue(standin.requests("token"))
        self.assertNotIn(DEMO_LINE, run.lines)
        self.assertNotIn("demo", health)
        self.assertEqual((health["ok"], health["api_reachable"]), (True, True))


if __name__ == "__main__":
    unittest.main()
