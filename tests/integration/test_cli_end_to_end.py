"""search, part and health against a real `serve` and in direct mode, both with the DigiKey stand-in."""
import json
import re
import subprocess
import unittest

from digikey_standin import DigiKeyStandin
from harness import BIN, VERSION, clean_env, run, start_server, stop

SECRET = "s3cr3t-Do-Not-Show"
DIRECT_NOTICE = ("WARN: No backend at http://127.0.0.1:8777 and no --api / DIGIKEY_API set; "
                 "calling DigiKey API directly.")
HEALTH_NOTICE = ("WARN: No backend at http://127.0.0.1:8777 and no --api / DIGIKEY_API set; "
                 "pinging DigiKey directly.")


class WithStandin(unittest.TestCase):
    """One DigiKey stand-in for the class, reset before each test; `creds` points the program at it."""

    @classmethod
    def setUpClass(cls):
        cls.dk = DigiKeyStandin().start()
        cls.creds = {"DIGIKEY_API_ORIGIN": cls.dk.origin, "DIGIKEY_CLIENT_ID": "client-id",
                     "DIGIKEY_CLIENT_SECRET": SECRET}

    @classmethod
    def tearDownClass(cls):
        cls.dk.stop()

    def setUp(self):
        self.dk.reset()


class EndToEnd(WithStandin):

    def start_serve(self, **env):
        proc, port, _ = start_server(["serve"], env=clean_env(**{**self.creds, **env}))
        self.addCleanup(stop, proc)
        return f"http://127.0.0.1:{port}"

    def assert_secret_hidden(self, *outputs):
        for text in outputs:
            self.assertNotIn(SECRET.encode(), text if isinstance(text, bytes) else text.encode())

    def test_backend_and_direct_print_the_same_document(self):
        base = self.start_serve()
        via_option = run(["search", "LM317", "--limit", "3", "--api", base], env=clean_env())
        via_env = run(["search", "LM317", "--limit", "3"], env=clean_env(DIGIKEY_API=base))
        self.assertEqual(via_option.returncode, 0, via_option.stderr)
        self.assertEqual(via_option.stdout, via_env.stdout)
        result = json.loads(via_option.stdout)
        self.assertTrue(result["components"])
        self.assertEqual(via_option.stderr.decode(), f"OK: {len(result['components'])} components (query: LM317)\n")
        self.assertEqual(len(self.dk.requests("search")), 1)  # the second came from serve's cache
        direct = run(["search", "LM317", "--limit", "3"], env=clean_env(**self.creds))
        self.assertEqual(direct.returncode, 0, direct.stderr)
        self.assertEqual(direct.stdout, via_option.stdout)
        self.assertEqual(direct.stderr.decode().splitlines(),
                         [DIRECT_NOTICE, f"OK: {len(result['components'])} components (query: LM317)"])
        self.assert_secret_hidden(direct.stdout, direct.stderr, via_option.stderr)

    def test_part_through_a_backend(self):
        base = self.start_serve()
        found = run(["part", "LM317TG", "--api", base])
        self.assertEqual(found.returncode, 0, found.stderr)
        doc = json.loads(found.stdout)
        self.assertEqual((doc["count"], doc["exact_match"]), (1, True))
        missing = run(["part", "NO-SUCH-PART", "--api", base])
        self.assertEqual(missing.returncode, 0, missing.stderr)
        self.assertEqual(missing.stderr, b"OK: 0 components (query: NO-SUCH-PART)\n")
        empty = run(["part", "", "--api", base])
        self.assertEqual((empty.returncode, empty.stdout, empty.stderr), (1, b"", b"ERROR: partNumber is required\n"))
        empty = run(["search", "  ", "--api", base])
        self.assertEqual((empty.returncode, empty.stdout, empty.stderr), (1, b"", b"ERROR: keyword is required\n"))

    def test_health_through_a_backend(self):
        base = self.start_serve()
        r = run(["health", "--api", base + "/"])
        # The quota DigiKey stated in its answer to the live test goes beside the document, on standard error.
        self.assertEqual(r.returncode, 0)
        self.assertRegex(r.stderr.decode(), r"^DigiKey quota: \d+ of 120 left today\n$")
        first, doc = r.stdout.decode().split("\n", 1)
        self.assertEqual(first, f"OK: backend {base}/ reachable")
        doc = json.loads(doc)
        self.assertEqual((doc["ok"], doc["api_reachable"], doc["version"]), (True, True, VERSION))
        # A backend without credentials answers its health with 500: an error for `health`.
        bare = self.start_serve(DIGIKEY_CLIENT_ID=None, DIGIKEY_CLIENT_SECRET=None)
        r = run(["health", "--api", bare])
        self.assertEqual((r.returncode, r.stdout), (1, b""))
        self.assertTrue(r.stderr.decode().startswith(f"ERROR: backend at {bare} unreachable: "), r.stderr)

    def test_closed_pipe_after_the_verdict(self):
        base = self.start_serve()
        r = subprocess.run(f"'{BIN}' search LM317 --limit 50 --api {base} | head -c1 >/dev/null; "
                           "echo ${PIPESTATUS[0]}", shell=True, executable="/bin/bash", env=clean_env(),
                           capture_output=True, timeout=60)
        self.assertEqual(r.stdout.strip(), b"0")
        self.assertNotIn(b"ERROR", r.stderr)


class DirectMode(WithStandin):
    """No backend is named, and the probe of the local one finds nothing (see clean_env)."""

    def test_direct_search_and_part(self):
        for env_extra in ({}, {"DIGIKEY_API": ""}):
            r = run(["search", "LM317"], env=clean_env(**self.creds, **env_extra))
            self.assertEqual(r.returncode, 0, r.stderr)
            err = r.stderr.decode().splitlines()
            self.assertEqual(err[0], DIRECT_NOTICE)
            self.assertRegex(err[1], r"^OK: \d+ components \(query: LM317\)$")
            json.loads(r.stdout)
        r = run(["part", "LM317TG"], env=clean_env(**self.creds))
        self.assertEqual(r.returncode, 0, r.stderr)
        self.assertEqual(json.loads(r.stdout)["exact_match"], True)

    def test_direct_without_credentials(self):
        for args, notice in ((["search", "x"], DIRECT_NOTICE), (["health"], HEALTH_NOTICE)):
            r = run(args, env=clean_env(DIGIKEY_API_ORIGIN=self.dk.origin))
            self.assertEqual((r.returncode, r.stdout), (1, b""))
            self.assertEqual(r.stderr.decode().splitlines(),
                             [notice, "ERROR: DIGIKEY_CLIENT_ID and DIGIKEY_CLIENT_SECRET must be set"])
        self.assertEqual(self.dk.requests(), [])

    def test_credentials_that_are_not_text_count_as_unset(self):
        # "\udcff" reaches the program as the byte 0xFF, which no UTF-8 text contains.
        for name in ("DIGIKEY_CLIENT_ID", "DIGIKEY_CLIENT_SECRET"):
            for args, notice in ((["health"], HEALTH_NOTICE), (["search", "x"], DIRECT_NOTICE),
                                 (["part", "LM317TG"], DIRECT_NOTICE)):
                with self.subTest(name=name, args=args):
                    r = run(args, env=clean_env(**{**self.creds, name: "id-\udcff"}))
                    self.assertEqual((r.returncode, r.stdout), (1, b""))
                    self.assertEqual(r.stderr.decode().splitlines(),
                                     [notice, "ERROR: DIGIKEY_CLIENT_ID and DIGIKEY_CLIENT_SECRET must be set"])
        self.assertEqual(self.dk.requests(), [])

    def test_direct_health(self):
        r = run(["health"], env=clean_env(**self.creds))
        self.assertEqual(r.returncode, 0)
        self.assertRegex(r.stderr.decode(),
                         "^" + re.escape(HEALTH_NOTICE) + r"\nDigiKey quota: \d+ of 120 left today\n$")
        self.assertRegex(r.stdout.decode(), r"^OK: DigiKey API reachable \(test query returned \d+ results\)\n$")

    def test_direct_errors_hide_the_secret(self):
        self.dk.set_fault("token", status=401, echo=True)
        r = run(["search", "x"], env=clean_env(**self.creds))
        self.assertEqual(r.returncode, 1)
        self.assertIn("ERROR: OAuth token request failed: HTTP 401: ", r.stderr.decode())
        self.assertNotIn(SECRET.encode(), r.stderr + r.stdout)

    def test_probe_finds_a_healthy_local_backend_and_skips_an_unhealthy_one(self):
        # The local backend the probe asks is put on a port of its own (a setting of test builds).
        proc, port, _ = start_server(["serve"], env=clean_env(**self.creds))
        local = f"http://127.0.0.1:{port}"
        try:
            r = run(["search", "LM317"], env=clean_env(ORVANE_TEST_LOCAL_BACKEND=local))
            self.assertEqual(r.returncode, 0, r.stderr)
            self.assertEqual(r.stderr.decode().splitlines(), ["OK: 4 components (query: LM317)"])  # no notice
        finally:
            stop(proc)
        proc, port, _ = start_server(["serve"], env=clean_env(DIGIKEY_API_ORIGIN=self.dk.origin))
        try:
            r = run(["search", "LM317"], env=clean_env(**self.creds, ORVANE_TEST_LOCAL_BACKEND=f"http://127.0.0.1:{port}"))
            self.assertEqual(r.returncode, 0, r.stderr)
            self.assertEqual(r.stderr.decode().splitlines()[0], DIRECT_NOTICE)
        finally:
            stop(proc)


if __name__ == "__main__":
    unittest.main()
