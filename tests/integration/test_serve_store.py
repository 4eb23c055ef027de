"""serve with --cache sqlite:PATH: answers outlive a restart, processes share the file, and a file that cannot be
used costs one warning, never the service."""
import json
import os
import shutil
import subprocess
import tempfile
import unittest
import urllib.parse

import harness
from digikey_standin import DigiKeyStandin
from prometheus_text import parse, value
from test_serve_api import Serve, digikey_env

MEMORY_ONLY = "; keeping answers in memory only"


def search_target(keyword):
    return "/search?" + urllib.parse.urlencode({"keyword": keyword, "limit": 3})


def cache_status(headers):
    return dict(headers).get("Cache-Status")


class SqliteStore(unittest.TestCase):
    def setUp(self):
        self.standin = DigiKeyStandin().start()
        self.addCleanup(self.standin.stop)
        self.dir = tempfile.mkdtemp(prefix="orvane-store-")
        self.addCleanup(shutil.rmtree, self.dir, ignore_errors=True)
        self.file = os.path.join(self.dir, "cache.db")

    def serve(self, file=None, **env):
        serve = Serve(["--cache", f"sqlite:{file or self.file}"], env=digikey_env(self.standin, **env))
        self.addCleanup(serve.stop)
        return serve

    def searches(self, keyword):
        return sum(json.loads(r["body"]).get("Keywords") == keyword for r in self.standin.requests("search"))

    def test_a_restarted_serve_answers_from_the_file_without_asking_digikey(self):
        first = self.serve()
        status, headers, before = first.request("GET", search_target("lm358"))
        self.assertEqual((status, cache_status(headers)), (200, "orvane-digikey; fwd=miss; stored"))
        _, err = first.stop()
        self.assertEqual(err, "")

        again = self.serve()
        status, headers, after = again.request("GET", search_target("lm358"))
        self.assertEqual(status, 200)
        self.assertRegex(cache_status(headers), r"^orvane-digikey; hit; ttl=(59\d|600)$")
        self.assertEqual(after, before)
        self.assertEqual(self.searches("lm358"), 1)
        self.assertEqual(again.call("POST", "/", {"action": "health"})[1]["cache_size"], 1)

    def test_two_processes_share_one_file(self):
        a, b = self.serve(), self.serve()
        _, _, from_a = a.request("GET", search_target("lm317"))
        status, headers, from_b = b.request("GET", search_target("lm317"))
        self.assertEqual((status, from_b), (200, from_a))
        self.assertRegex(cache_status(headers), r"^orvane-digikey; hit; ttl=\d+$")
        _, _, from_b = b.request("GET", search_target("capacitor"))
        self.assertEqual(a.request("GET", search_target("capacitor"))[2], from_b)
        self.assertEqual((self.searches("lm317"), self.searches("capacitor")), (1, 1))
        for serve in (a, b):
            self.assertEqual(serve.stop()[1], "")

    def test_instances_of_two_api_origins_sharing_the_file_keep_their_answers_apart(self):
        sandbox = DigiKeyStandin().start()
        self.addCleanup(sandbox.stop)
        production, other = self.serve(), Serve(["--cache", f"sqlite:{self.file}"], env=digikey_env(sandbox))
        self.addCleanup(other.stop)
        self.assertEqual(production.request("GET", search_target("lm358"))[0], 200)
        status, headers, _ = other.request("GET", search_target("lm358"))
        self.assertEqual((status, cache_status(headers)), (200, "orvane-digikey; fwd=miss; stored"))
        self.assertEqual(self.searches("lm358"), 1)
        self.assertEqual(len(sandbox.requests("search")), 1)
        # Restarted, each finds its own answer in the file, and only its own.
        for serve, standin in ((production, self.standin), (other, sandbox)):
            serve.stop()
            again = Serve(["--cache", f"sqlite:{self.file}"], env=digikey_env(standin))
            self.addCleanup(again.stop)
            self.assertEqual(again.call("POST", "/", {"action": "health"})[1]["cache_size"], 1)
            self.assertRegex(cache_status(again.request("GET", search_target("lm358"))[1]), r"^orvane-digikey; hit;")
        self.assertEqual((self.searches("lm358"), len(sandbox.requests("search"))), (1, 1))

    def test_the_landing_page_states_the_store_and_freshness_in_force(self):
        cases = [
            ([], {}, "Responses are cached in-memory for 10 minutes (LRU, max 200 entries)."),
            (["--cache", f"sqlite:{self.file}"], {"ORVANE_CACHE_TTL_S": "3600"},
             "Responses are stored in SQLite for 60 minutes."),
            (["--cache", f"sqlite:{self.file}"], {}, "Responses are stored in SQLite for 10 minutes."),
            ([], {"ORVANE_CACHE_TTL_S": "90"}, "Responses are stored in memory for 90 seconds."),
        ]
        for args, env, text in cases:
            with self.subTest(args=args, env=env):
                serve = Serve(args, env=digikey_env(self.standin, **env))
                self.addCleanup(serve.stop)
                _, _, page = serve.request("GET", "/", headers={"Accept": "text/html"})
                self.assertIn(f"<h2>Cache</h2>\n<p>{text}</p>", page.decode())
                serve.stop()

    def test_a_file_that_is_no_database_is_left_alone_and_memory_takes_over(self):
        garbage = os.urandom(4096)
        with open(self.file, "wb") as f:
            f.write(garbage)
        serve = self.serve()
        first = serve.request("GET", search_target("lm358"))
        again = serve.request("GET", search_target("lm358"))
        self.assertEqual((first[0], again[0], again[2]), (200, 200, first[2]))
        self.assertRegex(cache_status(again[1]), r"^orvane-digikey; hit; ttl=\d+$")
        self.assertEqual(self.searches("lm358"), 1)
        metrics = parse(serve.request("GET", "/metrics")[2].decode())
        self.assertEqual(value(metrics, "orvane_store_errors_total"), 1)
        _, err = serve.stop()
        self.assertEqual(err, f"WARN: cache file {self.file}: file is not a database{MEMORY_ONLY}\n")
        with open(self.file, "rb") as f:
            self.assertEqual(f.read(), garbage)

    def test_a_read_only_file_is_used_by_nobody_and_memory_takes_over(self):
        self.serve().stop()  # a valid file
        os.chmod(self.file, 0o444)
        if os.geteuid() == 0:
            # Root writes through file modes; only the immutable attribute stops it.
            made = subprocess.run(["chattr", "+i", self.file], capture_output=True)
            if made.returncode != 0:
                self.skipTest(f"cannot make the file read-only for root here: {made.stderr.decode().strip()}")
            self.addCleanup(subprocess.run, ["chattr", "-i", self.file])
        serve = self.serve()
        first = serve.request("GET", search_target("lm358"))
        again = serve.request("GET", search_target("lm358"))
        self.assertEqual((first[0], again[2]), (200, first[2]))
        self.assertEqual(self.searches("lm358"), 1)
        _, err = serve.stop()
        self.assertEqual(err, f"WARN: cache file {self.file}: attempt to write a readonly database{MEMORY_ONLY}\n")

    def test_a_file_in_a_missing_folder_is_a_warning_too(self):
        missing = os.path.join(self.dir, "no-such-folder", "cache.db")
        serve = self.serve(file=missing)
        self.assertEqual(serve.request("GET", search_target("lm358"))[0], 200)
        _, err = serve.stop()
        self.assertEqual(err, f"WARN: cache file {missing}: unable to open database file{MEMORY_ONLY}\n")


EXPECTED_URL = "expected memory:, sqlite:PATH or redis://[:password@]host:port[/db]"


class Settings(unittest.TestCase):
    def test_bad_settings_are_refused_at_start_up(self):
        cases = [
            (["--cache", "file:/tmp/c.db"], {}, 2, f"--cache: invalid value 'file:/tmp/c.db': {EXPECTED_URL}"),
            ([], {"ORVANE_CACHE": ""}, 2, f"--cache: invalid value '' in ORVANE_CACHE: {EXPECTED_URL}"),
            (["--cache", "sqlite:"], {}, 2, f"--cache: invalid value 'sqlite:': {EXPECTED_URL}"),
            ([], {"ORVANE_CACHE_TTL_S": "0"}, 1,
             "ERROR: ORVANE_CACHE_TTL_S must be a whole number of seconds from 1 to 604800 (got '0')"),
            ([], {"ORVANE_COALESCE": "yes"}, 1, "ERROR: ORVANE_COALESCE must be true or false (got 'yes')"),
        ]
        for args, env, status, message in cases:
            with self.subTest(args=args, env=env):
                r = harness.run(["serve", "--port", "0", *args], env=harness.clean_env(**env))
                self.assertEqual((r.returncode, r.stdout), (status, b""))
                self.assertEqual(r.stderr.decode().splitlines()[0], message)

    def test_the_variable_names_the_store_and_the_option_wins(self):
        with tempfile.TemporaryDirectory() as tmp:
            by_variable = os.path.join(tmp, "variable.db")
            by_option = os.path.join(tmp, "option.db")
            with DigiKeyStandin() as standin:
                env = digikey_env(standin, ORVANE_CACHE=f"sqlite:{by_variable}")
                for args in ([], ["--cache", f"sqlite:{by_option}"]):
                    serve = Serve(args, env=env)
                    serve.request("GET", search_target("lm358"))
                    serve.stop()
            self.assertTrue(os.path.exists(by_variable))
            self.assertTrue(os.path.exists(by_option))


if __name__ == "__main__":
    unittest.main()
