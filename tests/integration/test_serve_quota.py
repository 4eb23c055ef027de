"""DigiKey's quota: expired answers instead of failures, the pause after a 429, the quota in sight, and /metrics.

Answers expire by the wall clock: the services here keep them fresh for one second (ORVANE_CACHE_TTL_S=1), and a
test that needs an expired answer waits until it has been stored that long."""
import concurrent.futures
import json
import re
import time
import unittest
import urllib.parse

import harness
from digikey_standin import DigiKeyStandin
from prometheus_text import parse, value
from test_serve_api import JSON_HEADERS, Serve, digikey_env, program_headers

STALE = 'orvane-digikey; hit; fwd=stale; detail="{}"'


def search_target(keyword, limit=3):
    return "/search?" + urllib.parse.urlencode({"keyword": keyword, "limit": limit})


def expire(seconds=1.1):
    """Lets answers stored until now pass a freshness of one second."""
    time.sleep(seconds)


class StaleAnswers(unittest.TestCase):
    def setUp(self):
        self.standin = DigiKeyStandin().start()
        self.addCleanup(self.standin.stop)
        self.serve = Serve(env=digikey_env(self.standin, ORVANE_CACHE_TTL_S="1", ORVANE_TEST_DIGIKEY_TIMEOUT_MS="500"))
        self.addCleanup(self.serve.stop)

    def test_an_expired_answer_stands_in_when_digikey_fails_and_says_so(self):
        status, _, stored = self.serve.request("GET", search_target("lm358"))
        self.assertEqual(status, 200)
        cases = [
            ("429", {"status": 429, "retry_after": 0}, "DigiKey rate limit"),
            ("500", {"status": 500}, "DigiKey error 500"),
            ("503", {"status": 503}, "DigiKey error 503"),
            ("time-out", {"delay": 3}, "DigiKey timed out"),
            ("dropped connection", {"mode": "drop"}, "DigiKey unreachable"),
        ]
        for name, fault, reason in cases:
            with self.subTest(name):
                expire()
                self.standin.set_fault("search", times=1, **fault)
                for target, body in [(search_target("lm358"), None), ("/", json.dumps(
                        {"action": "search", "keyword": "lm358", "limit": 3}))]:
                    self.standin.set_fault("search", times=1, **fault)
                    status, headers, answer = self.serve.request("POST" if body else "GET", target, body)
                    self.assertEqual((status, answer), (200, stored))
                    extra = program_headers(headers)[len(JSON_HEADERS):]
                    self.assertEqual(program_headers(headers)[:len(JSON_HEADERS)], JSON_HEADERS)
                    self.assertEqual([n for n, _ in extra], ["Age", "Cache-Status"])
                    self.assertGreaterEqual(int(extra[0][1]), 1)
                    self.assertEqual(extra[1][1], STALE.format(reason))
        # Once DigiKey answers again, the answer is renewed and fresh.
        expire()
        status, headers, _ = self.serve.request("GET", search_target("lm358"))
        self.assertEqual(dict(headers)["Cache-Status"], "orvane-digikey; fwd=miss; stored")
        self.assertNotIn("Age", dict(headers))

    def test_without_an_earlier_answer_a_failure_stays_a_failure(self):
        self.standin.set_fault("search", status=500)
        status, headers, body = self.serve.request("GET", search_target("never-asked"))
        self.assertEqual(status, 400)
        self.assertTrue(json.loads(body)["error"].startswith("DigiKey API 500: "))
        self.assertEqual(program_headers(headers), JSON_HEADERS)

    def test_the_commands_say_an_answer_is_stale(self):
        base = self.serve_url()
        self.assertEqual(harness.run(["search", "lm358", "--limit", "3", "--api", base]).returncode, 0)
        expire()
        self.standin.set_fault("search", status=429, retry_after=5)
        r = harness.run(["search", "lm358", "--limit", "3", "--api", base])
        self.assertEqual(r.returncode, 0, r.stderr)
        self.assertRegex(r.stderr.decode(), r"^OK: \d+ components \(stale, \d s old: DigiKey rate limit\)\n$")
        self.assertEqual(json.loads(r.stdout)["query"], "lm358")

    def serve_url(self):
        return f"http://127.0.0.1:{self.serve.port}"


class RateLimit(unittest.TestCase):
    def setUp(self):
        self.standin = DigiKeyStandin().start()
        self.addCleanup(self.standin.stop)
        self.serve = Serve(env=digikey_env(self.standin))
        self.addCleanup(self.serve.stop)

    def test_after_a_429_nothing_goes_to_digikey_until_retry_after_has_passed(self):
        status, _, cached = self.serve.request("GET", search_target("lm317"))
        self.assertEqual(status, 200)
        self.standin.set_fault("search", status=429, retry_after=3600, burst=True)
        status, headers, body = self.serve.request("GET", search_target("capacitor"))
        self.assertEqual((status, json.loads(body)),
                         (400, {"error": "DigiKey rate limit reached; retry after 3600 s"}))
        self.assertEqual(dict(headers)["Retry-After"], "3600")
        self.standin.clear_fault()
        sent = len(self.standin.requests())

        # Every key, every route, the live health test: refused here, with the time left.
        for method, target, body in [("GET", search_target("resistor"), None), ("GET", "/part?partNumber=LM317T", None),
                                     ("POST", "/", json.dumps({"action": "search", "keyword": "inductor"}))]:
            status, headers, answer = self.serve.request(method, target, body)
            self.assertEqual(status, 400, target)
            self.assertRegex(json.loads(answer)["error"], r"^DigiKey rate limit reached; retry after 3[56]\d\d s$")
            self.assertRegex(dict(headers)["Retry-After"], r"^3[56]\d\d$")
        status, health = self.serve.call("GET", "/health")
        self.assertEqual((status, health["ok"], health["api_reachable"]), (200, True, False))
        self.assertRegex(health["api_error"], r"^DigiKey rate limit reached; retry after 3[56]\d\d s$")
        self.assertGreater(health["quota"]["retry_after_s"], 3500)
        # Cached answers still flow.
        status, headers, answer = self.serve.request("GET", search_target("lm317"))
        self.assertEqual((status, answer), (200, cached))
        self.assertRegex(dict(headers)["Cache-Status"], r"^orvane-digikey; hit; ttl=\d+$")
        self.assertEqual(len(self.standin.requests()), sent, "DigiKey was asked during Retry-After")

        metrics = parse(self.serve.request("GET", "/metrics")[2].decode())
        self.assertEqual(value(metrics, "orvane_digikey_burst_remaining"), 0)
        self.assertEqual(value(metrics, "orvane_digikey_burst_limit"), 120)
        self.assertGreater(value(metrics, "orvane_digikey_retry_after_seconds"), 3500)

    def test_a_short_retry_after_lets_calls_through_again(self):
        self.standin.set_fault("search", status=429, retry_after=1, times=1)
        self.assertEqual(self.serve.request("GET", search_target("lm317"))[0], 400)
        expire()
        self.assertEqual(self.serve.request("GET", search_target("lm317"))[0], 200)
        self.assertEqual(len(self.standin.requests("search")), 2)


class QuotaInSight(unittest.TestCase):
    def test_health_the_landing_page_and_the_health_command_show_the_quota(self):
        with DigiKeyStandin() as standin:
            serve = Serve(env=digikey_env(standin))
            self.addCleanup(serve.stop)
            status, health = serve.call("POST", "/", {"action": "health"})
            self.assertEqual((status, health["quota"]), (200, {"calls_today": 0}))
            page = serve.request("GET", "/", headers={"Accept": "text/html"})[2].decode()
            self.assertNotIn("DigiKey quota", page)

            standin.set_rate_limit(1000, 812)
            serve.request("GET", search_target("lm358"))
            status, health = serve.call("POST", "/", {"action": "health"})
            self.assertEqual(health["quota"], {"calls_today": 1, "limit": 1000, "remaining": 812})
            page = serve.request("GET", "/", headers={"Accept": "text/html"})[2].decode()
            self.assertIn('<p class="quota">DigiKey quota: 812 of 1000 left today</p>', page)

            # The command's own GET /health runs the live test, one more call.
            r = harness.run(["health", "--api", f"http://127.0.0.1:{serve.port}"])
            self.assertEqual((r.returncode, r.stderr), (0, b"DigiKey quota: 811 of 1000 left today\n"))
            doc = json.loads(r.stdout.decode().split("\n", 1)[1])
            self.assertEqual(doc["quota"], {"calls_today": 2, "limit": 1000, "remaining": 811})


class Metrics(unittest.TestCase):
    def test_metrics_parse_strictly_and_count_what_happened(self):
        with DigiKeyStandin() as standin, concurrent.futures.ThreadPoolExecutor(max_workers=4) as pool:
            serve = Serve(env=digikey_env(standin, ORVANE_CACHE_TTL_S="1"))
            self.addCleanup(serve.stop)
            status, headers, text = serve.request("GET", "/metrics")
            self.assertEqual((status, dict(headers)["Content-Type"]), (200, "text/plain; version=0.0.4"))
            before = parse(text.decode())
            self.assertEqual(value(before, "orvane_cache_hits_total"), 0)
            families = {name: f["type"] for name, f in before.items()}
            self.assertEqual(families["orvane_http_requests_total"], "counter")
            self.assertEqual(families["orvane_digikey_request_duration_seconds"], "histogram")
            self.assertEqual(families["orvane_digikey_quota_remaining"], "gauge")

            serve.request("GET", search_target("lm358"))           # miss: one search call (and a token)
            serve.request("GET", search_target("lm358"))           # hit
            serve.request("GET", "/nowhere")                       # 404
            # Two identical misses while DigiKey holds the first: one waits for the other's call.
            standin.hold("capacitor")
            pending = [pool.submit(serve.request, "GET", search_target("capacitor")) for _ in range(2)]
            self.assertEqual(standin.wait_for_search("capacitor"), 1)
            for _ in range(3):
                serve.request("OPTIONS", "/")  # both requests have been read and parked by now
            standin.release("capacitor")
            self.assertEqual({f.result(timeout=60)[0] for f in pending}, {200})
            expire()
            standin.set_fault("search", status=503, times=1)
            serve.request("GET", search_target("lm358"))           # stale
            standin.set_fault("search", status=404, times=1)
            serve.request("GET", search_target("fails"))           # a DigiKey 4xx, a 400 here

            after = parse(serve.request("GET", "/metrics")[2].decode())
            self.assertEqual(value(after, "orvane_cache_hits_total"), 1)
            self.assertEqual(value(after, "orvane_cache_misses_total"), 4)
            self.assertEqual(value(after, "orvane_coalesced_waits_total"), 1)
            self.assertEqual(value(after, "orvane_cache_stale_answers_total", reason="DigiKey error 503"), 1)
            self.assertEqual(value(after, "orvane_store_errors_total"), 0)
            requests = {(dict(k)["method"], dict(k)["route"], dict(k)["status"]): v
                        for (_, k), v in after["orvane_http_requests_total"]["samples"].items()}
            self.assertEqual(requests, {("GET", "/search", "200"): 5, ("GET", "/search", "400"): 1,
                                        ("GET", "other", "404"): 1, ("OPTIONS", "/", "204"): 3,
                                        ("GET", "/metrics", "200"): 1})
            calls = {(dict(k)["endpoint"], dict(k)["outcome"]): v
                     for (_, k), v in after["orvane_digikey_requests_total"]["samples"].items()}
            self.assertEqual(calls, {("token", "ok"): 1, ("search", "ok"): 2, ("search", "server_error"): 1,
                                     ("search", "client_error"): 1})
            latency = "orvane_digikey_request_duration_seconds"
            self.assertEqual(value(after, latency, latency + "_count"), 5)
            self.assertEqual(value(after, "orvane_digikey_quota_limit"), 120)
            self.assertEqual(value(after, "orvane_digikey_calls_today"), 4)
            self.assertEqual(value(after, "orvane_cache_entries"), 2)

            # Other methods on /metrics are JSON errors like any other unknown endpoint.
            status, body = serve.call("POST", "/metrics", {})
            self.assertEqual((status, body), (404, {"error": "unknown endpoint: POST /metrics"}))


if __name__ == "__main__":
    unittest.main()
