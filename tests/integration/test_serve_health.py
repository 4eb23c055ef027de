"""GET /health shares its live DigiKey test: the probe every one-shot command sends costs DigiKey's quota once per
reuse time (ORVANE_HEALTH_TTL_S, 30 s), not once per command."""
import concurrent.futures
import json
import unittest

import harness
from digikey_standin import DigiKeyStandin
from test_serve_api import Serve, digikey_env


class SharedLiveTest(unittest.TestCase):
    def setUp(self):
        self.standin = DigiKeyStandin().start()
        self.addCleanup(self.standin.stop)

    def serve(self, **env):
        serve = Serve(env=digikey_env(self.standin, **env))
        self.addCleanup(serve.stop)
        return serve

    def calls(self):
        """(live tests, other searches) DigiKey received."""
        bodies = [json.loads(r["body"]) for r in self.standin.requests("search")]
        live = sum(1 for b in bodies if b.get("Keywords") == "resistor" and b.get("Limit") == 1)
        return live, len(bodies) - live

    def probing_commands(self, serve, n):
        """`search` without --api, finding `serve` as the local backend by its GET /health."""
        env = harness.clean_env(ORVANE_TEST_LOCAL_BACKEND=f"http://127.0.0.1:{serve.port}")
        for _ in range(n):
            r = harness.run(["search", "LM358", "--limit", "3"], env=env)
            self.assertEqual(r.returncode, 0, r.stderr)
            self.assertNotIn(b"WARN", r.stderr, "the command did not find the backend")

    def test_ten_probing_commands_cost_one_live_test(self):
        self.probing_commands(self.serve(), 10)
        self.assertEqual(self.calls(), (1, 1))

    def test_without_reuse_every_probe_asks_digikey_as_before(self):
        serve = self.serve(ORVANE_HEALTH_TTL_S="0")
        self.probing_commands(serve, 10)
        self.assertEqual(self.calls(), (10, 1))
        status, health = serve.call("GET", "/health")
        self.assertEqual((status, health["api_reachable"], health["live_test_age_s"]), (200, True, 0))
        self.assertEqual(self.calls(), (11, 1))

    def test_a_reused_outcome_says_how_old_it_is_and_keeps_every_member(self):
        serve = self.serve()
        self.standin.set_products(fixture="search_products.json", count=12345)
        status, first = serve.call("GET", "/health")
        self.standin.set_fault("search", status=503)  # would fail now; the outcome in hand is still reused
        status_again, again = serve.call("GET", "/health")
        self.assertEqual((status, status_again), (200, 200))
        self.assertEqual(sorted(again), ["api_reachable", "cache_max", "cache_size", "cache_ttl_ms",
                                         "live_test_age_s", "ok", "quota", "test_results", "version"])
        self.assertEqual((again["api_reachable"], again["test_results"]), (True, 12345))
        self.assertGreaterEqual(again["live_test_age_s"], first["live_test_age_s"])
        self.assertEqual(self.calls(), (1, 0))

    def test_a_failed_live_test_is_reused_as_well(self):
        serve = self.serve()
        self.standin.set_fault("search", status=503)
        first = serve.call("GET", "/health")[1]
        self.standin.clear_fault()
        again = serve.call("GET", "/health")[1]
        self.assertEqual((again["api_reachable"], again["api_error"]), (False, first["api_error"]))
        self.assertTrue(again["api_error"].startswith("DigiKey API 503"))
        self.assertEqual(self.calls(), (1, 0))

    def test_requests_during_a_live_test_wait_for_it(self):
        serve = self.serve()
        self.standin.hold("resistor")
        with concurrent.futures.ThreadPoolExecutor(max_workers=5) as pool:
            pending = [pool.submit(serve.call, "GET", "/health") for _ in range(5)]
            self.assertEqual(self.standin.wait_for_search("resistor"), 1)
            for _ in range(3):
                serve.request("OPTIONS", "/")  # every GET /health has been read and is waiting by now
            self.assertFalse(any(f.done() for f in pending))
            self.standin.release("resistor")
            answers = [f.result(timeout=60) for f in pending]
        self.assertEqual({(s, h["api_reachable"], h["live_test_age_s"]) for s, h in answers}, {(200, True, 0)})
        self.assertEqual(self.calls(), (1, 0))

    def test_after_a_429_health_reports_the_pause_without_asking(self):
        serve = self.serve()
        serve.call("GET", "/health")
        self.standin.set_fault("search", status=429, retry_after=600)
        self.assertEqual(serve.call("GET", "/search?keyword=capacitor")[0], 400)
        sent = len(self.standin.requests())
        status, health = serve.call("GET", "/health")
        self.assertEqual((status, health["ok"], health["api_reachable"]), (200, True, False))
        self.assertRegex(health["api_error"], r"^DigiKey rate limit reached; retry after (600|59\d) s$")
        self.assertNotIn("live_test_age_s", health)
        self.assertEqual(health["quota"]["retry_after_s"], int(health["api_error"].split()[-2]))
        self.assertEqual(len(self.standin.requests()), sent)

    def test_the_setting_is_checked_at_start_up(self):
        r = harness.run(["serve", "--port", "0"], env=harness.clean_env(ORVANE_HEALTH_TTL_S="thirty"))
        self.assertEqual((r.returncode, r.stdout), (1, b""))
        self.assertEqual(r.stderr.decode(),
                         "ERROR: ORVANE_HEALTH_TTL_S must be a whole number of seconds from 0 to 3600 (got 'thirty')\n")


if __name__ == "__main__":
    unittest.main()
