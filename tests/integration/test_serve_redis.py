"""Several serve instances on one real redis-server: they share answers, one token and the coalescing
of misses; without Redis each goes on alone, and says so once.

Events are ordered with the stand-in's held searches and Redis's own command counts, never with durations."""
import concurrent.futures
import json
import os
import random
import shutil
import socket
import subprocess
import tempfile
import time
import unittest
import urllib.parse

import harness
from digikey_standin import DigiKeyStandin
from redis_server import RedisServer, require_redis
from test_serve_api import SECRET, Serve, digikey_env

PASSWORD = "r3dis-pa55word"


def search_target(keyword, limit=5):
    return "/search?" + urllib.parse.urlencode({"keyword": keyword, "limit": limit})


def searches(standin, keyword):
    return standin.wait_for_search(keyword, count=10 ** 6, timeout=0)


def key_hash(text):
    """The program's name for a text in Redis keys: FNV-1a, 16 hex digits."""
    h = 14695981039346656037
    for byte in text.encode():
        h = ((h ^ byte) * 1099511628211) % 2 ** 64
    return "%016x" % h


class Shared(unittest.TestCase):
    """Instances of one application on one Redis."""

    def setUp(self):
        require_redis()
        self.redis = RedisServer(password=PASSWORD).start()
        self.addCleanup(self.redis.close)
        self.standin = DigiKeyStandin().start()
        self.addCleanup(self.standin.stop)
        self.addCleanup(self.standin.reset)  # releases anything still held
        self.pool = concurrent.futures.ThreadPoolExecutor(max_workers=16)
        self.addCleanup(self.pool.shutdown, wait=True)

    def serve(self, **env):
        # A loaded test machine may take longer than the 100 ms the program allows Redis by default.
        env = digikey_env(self.standin, **{"ORVANE_TEST_REDIS_BUDGET_MS": "3000", **env})
        instance = Serve(["--cache", self.redis.url()], env=env)
        self.addCleanup(instance.stop)
        return instance

    def assert_no_secret_shown(self, *instances):
        for instance in instances:
            out, err = instance.stop()
            for secret in (SECRET, PASSWORD):
                self.assertNotIn(secret, out + err)
        for key, value in self.redis.everything().items():
            for secret in (SECRET, PASSWORD):
                self.assertNotIn(secret.encode(), value or b"", key)

    def test_three_instances_share_answers_and_one_token(self):
        a, b, c = self.serve(), self.serve(), self.serve()
        status, _, first = a.request("GET", search_target("lm358"))
        self.assertEqual(status, 200)
        for instance in (b, c, a):
            self.assertEqual(instance.request("GET", search_target("lm358"))[::2], (200, first))
        self.assertEqual(b.call("POST", "/", {"action": "part", "partNumber": "LM358DR2G"})[0], 200)
        self.assertEqual(c.call("GET", "/part?partNumber=LM358DR2G")[0], 200)

        self.assertEqual(searches(self.standin, "lm358"), 1)
        self.assertEqual(len(self.standin.requests("details")), 1)
        self.assertEqual(len(self.standin.requests("token")), 1)
        for instance in (a, b, c):
            status, health = instance.call("POST", "/", {"action": "health"})
            self.assertEqual((status, health["store"]), (200, "redis"))
        self.assertIn(f"orvane-digikey:v1:answer:{key_hash(self.standin.origin)}:s:lm358:5:false",
                      self.redis.everything())
        self.assert_no_secret_shown(a, b, c)

    def test_ten_requests_for_one_key_spread_over_instances_make_one_call(self):
        instances = [self.serve(), self.serve(), self.serve()]
        self.standin.hold("capacitor")
        first = self.pool.submit(instances[0].request, "GET", search_target("capacitor"))
        self.assertEqual(self.standin.wait_for_search("capacitor"), 1)

        locks_tried = self.redis.calls("set")
        others = [self.pool.submit(instances[i % 3].request, "GET", search_target("capacitor")) for i in range(1, 10)]
        # The lock is tried again every few milliseconds by whoever waits for it: once the count has
        # moved on, the other instances are surely waiting for the call in flight.
        deadline = time.monotonic() + 30
        while self.redis.calls("set") < locks_tried + 10:
            self.assertLess(time.monotonic(), deadline, "no instance waits for the lock")
            time.sleep(0.02)
        self.assertFalse(any(f.done() for f in [first, *others]))
        self.standin.release("capacitor")

        answers = [f.result(timeout=60) for f in [first, *others]]
        self.assertEqual({status for status, _, _ in answers}, {200})
        self.assertEqual(len({body for _, _, body in answers}), 1)
        self.assertEqual(searches(self.standin, "capacitor"), 1)

    def app_key(self):
        """The application's name in Redis keys, read from the key of its token."""
        tokens = [k for k in self.redis.everything() if k.startswith("orvane-digikey:v1:token:")]
        self.assertEqual(len(tokens), 1)
        return tokens[0].rsplit(":", 1)[1]

    def test_a_429_seen_by_one_instance_stops_the_others_until_retry_after(self):
        a, b = self.serve(), self.serve()
        self.assertEqual(a.request("GET", search_target("lm358"))[0], 200)
        self.standin.set_fault("search", status=429, retry_after=5, times=1)
        self.assertEqual(a.call("GET", search_target("resistor")),
                         (400, {"error": "DigiKey rate limit reached; retry after 5 s"}))

        status, refused = b.call("GET", search_target("inductor"))
        self.assertEqual(status, 400)
        self.assertRegex(refused["error"], r"^DigiKey rate limit reached; retry after [1-5] s$")
        self.assertEqual(searches(self.standin, "inductor"), 0)
        self.assertEqual(b.request("GET", search_target("lm358"))[0], 200)  # shared answers still flow
        self.assertIn("retry_after_s", b.call("POST", "/", {"action": "health"})[1]["quota"])

        deadline = time.monotonic() + 30
        while "retry_after_s" in b.call("POST", "/", {"action": "health"})[1]["quota"]:
            self.assertLess(time.monotonic(), deadline)
            time.sleep(0.1)
        self.assertEqual(self.redis.everything().get(f"orvane-digikey:v1:stopped:{self.app_key()}"), None)
        self.assertEqual(b.request("GET", search_target("inductor"))[0], 200)
        self.assertEqual(searches(self.standin, "inductor"), 1)

    def test_the_shared_minute_count_holds_calls_at_the_limit_and_health_shows_the_days_calls(self):
        if time.time() % 60 > 50:  # the calls below must fall in one minute
            time.sleep(61 - time.time() % 60)
        a, b = self.serve(), self.serve()
        self.assertEqual(a.request("GET", search_target("warm up"))[0], 200)
        app, now = self.app_key(), int(time.time())
        for minute in (now // 60, now // 60 + 1):
            self.redis.command("SET", f"orvane-digikey:v1:calls:minute:{app}:{minute}", "118", "EX", "120")
        self.redis.command("SET", f"orvane-digikey:v1:calls:day:{app}:{now // 86400}", "500", "EX", "3600")

        self.assertEqual(a.request("GET", search_target("first"))[0], 200)
        self.assertEqual(b.request("GET", search_target("second"))[0], 200)
        for instance, keyword in ((a, "third"), (b, "fourth")):
            status, refused = instance.call("GET", search_target(keyword))
            self.assertEqual(status, 400)
            self.assertRegex(refused["error"], r"^DigiKey rate limit reached; retry after \d+ s$")
            self.assertEqual(searches(self.standin, keyword), 0)
        for instance in (a, b):
            self.assertEqual(instance.call("POST", "/", {"action": "health"})[1]["quota"]["calls_today"], 502)

    def test_without_redis_each_instance_goes_on_alone_and_shares_again_once_it_is_back(self):
        a, b = self.serve(), self.serve()
        self.assertEqual(a.request("GET", search_target("lm358"))[0], 200)
        self.redis.stop()

        for keyword in ("resistor", "inductor", "lm358"):
            for instance in (a, b):
                self.assertEqual(instance.request("GET", search_target(keyword))[0], 200)
        self.assertEqual(a.call("POST", "/", {"action": "health"})[1]["store"], "degraded")
        self.assertEqual(searches(self.standin, "resistor"), 2)  # no sharing meanwhile
        self.assertEqual(searches(self.standin, "lm358"), 2)  # b had it neither in memory nor in Redis

        self.redis.start(same_port=True)
        deadline = time.monotonic() + 30
        # Each instance tries Redis again a second after it failed.
        probes = 0
        while any(i.call("POST", "/", {"action": "health"})[1]["store"] != "redis" for i in (a, b)):
            self.assertLess(time.monotonic(), deadline, "the instances never went back to Redis")
            probes += 1  # a miss, so that the instance asks Redis (a hit is answered from its memory)
            a.request("GET", search_target(f"probe {probes}"))
            b.request("GET", search_target(f"probe {probes}"))
            time.sleep(0.2)
        before = searches(self.standin, "diode")
        self.assertEqual(a.request("GET", search_target("diode"))[0], 200)
        self.assertEqual(b.request("GET", search_target("diode"))[0], 200)
        self.assertEqual(searches(self.standin, "diode"), before + 1)

        for instance in (a, b):
            out, err = instance.stop()
            warnings = [line for line in err.splitlines() if line.startswith("WARN:")]
            self.assertEqual(len(warnings), 1, err)
            self.assertIn(f"Redis at redis://:***@127.0.0.1:{self.redis.port}/0: ", warnings[0])
            self.assertIn("answers, token and quota stay in this instance until it answers", warnings[0])
            self.assertIn("answers again; answers, token and quota are shared", out)
            self.assertNotIn(PASSWORD, out + err)

    def test_the_demos_invented_answers_never_pass_for_digikeys(self):
        demo = Serve(["--demo", "--cache", self.redis.url()],
                     env=harness.clean_env(ORVANE_TEST_REDIS_BUDGET_MS="3000"))
        self.addCleanup(demo.stop)
        live = self.serve()
        _, _, invented = demo.request("GET", search_target("lm358"))
        self.assertEqual(live.request("GET", search_target("lm358"))[0], 200)
        self.assertEqual(searches(self.standin, "lm358"), 1)
        self.assertNotEqual(live.request("GET", search_target("lm358"))[2], invented)

    def test_sandbox_and_production_instances_on_one_redis_keep_their_answers_apart(self):
        sandbox = DigiKeyStandin().start()
        self.addCleanup(sandbox.stop)
        production = self.serve()
        other = Serve(["--cache", self.redis.url()], env=digikey_env(sandbox, ORVANE_TEST_REDIS_BUDGET_MS="3000"))
        self.addCleanup(other.stop)
        _, _, from_production = production.request("GET", search_target("lm358"))
        status, headers, _ = other.request("GET", search_target("lm358"))
        self.assertEqual((status, dict(headers)["Cache-Status"]), (200, "orvane-digikey; fwd=miss; stored"))
        self.assertEqual((searches(self.standin, "lm358"), searches(sandbox, "lm358")), (1, 1))
        self.assertEqual(production.request("GET", search_target("lm358"))[2], from_production)
        answers = sorted(k for k in self.redis.everything() if ":s:lm358:" in k)
        self.assertEqual(answers, sorted(f"orvane-digikey:v1:answer:{key_hash(standin.origin)}:s:lm358:5:false"
                                         for standin in (self.standin, sandbox)))

    def test_a_redis_that_stops_answering_costs_each_request_little(self):
        a = self.serve(ORVANE_TEST_REDIS_BUDGET_MS=None)  # the program's own 100 ms
        self.assertEqual(a.request("GET", search_target("lm358"))[0], 200)
        self.redis.pause()
        try:
            for keyword in ("resistor", "inductor"):
                self.assertEqual(a.request("GET", search_target(keyword))[0], 200)
            self.assertEqual(a.request("GET", search_target("lm358"))[0], 200)  # from its memory
            self.assertEqual(a.call("POST", "/", {"action": "health"})[1]["store"], "degraded")
        finally:
            self.redis.resume()
        self.assertEqual(searches(self.standin, "lm358"), 1)
        _, err = a.stop()
        self.assertIn("no answer within 100 ms", err)

    def test_a_wrong_password_is_reported_at_start_up_and_the_instance_works_alone(self):
        env = digikey_env(self.standin, ORVANE_TEST_REDIS_BUDGET_MS="3000")
        wrong = Serve(["--cache", self.redis.url(password="not-" + PASSWORD)], env=env)
        self.addCleanup(wrong.stop)
        for _ in range(2):
            self.assertEqual(wrong.request("GET", search_target("lm358"))[0], 200)
        self.assertEqual(wrong.call("POST", "/", {"action": "health"})[1]["store"], "degraded")
        out, err = wrong.stop()
        self.assertEqual(err.count("WARN:"), 1, err)
        self.assertIn(f"WARN: Redis at redis://:***@127.0.0.1:{self.redis.port}/0: AUTH: WRONGPASS", err)
        self.assertNotIn("not-" + PASSWORD, out + err)
        self.assertEqual(self.redis.everything(), {})


REDIS_RETRY_S = 1.0  # how long the program leaves a Redis that failed alone (REDIS_RETRY)


class SilentNameServer:
    """A name server on a loopback address of its own that takes every query and never answers, and a
    resolv.conf naming it, whose resolver then waits as long as glibc allows (30 s, five times)."""

    def __init__(self, folder):
        self.sock = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
        for _ in range(20):
            address = f"127.53.{random.randrange(1, 255)}.{random.randrange(1, 255)}"
            try:
                self.sock.bind((address, 53))
                break
            except OSError:
                continue
        else:
            raise unittest.SkipTest("no loopback address free for a name server on port 53")
        self.resolv_conf = os.path.join(folder, "resolv.conf")
        with open(self.resolv_conf, "w") as f:
            f.write(f"nameserver {address}\noptions timeout:30 attempts:5\n")

    def wrapper(self):
        """Runs a command with this server as its only name server, in a mount namespace of its own."""
        return ["unshare", "--mount", "sh", "-c", 'mount --bind "$0" /etc/resolv.conf && exec "$@"', self.resolv_conf]

    def close(self):
        self.sock.close()


class HostNames(unittest.TestCase):
    def test_a_redis_host_whose_name_server_never_answers_costs_each_request_one_budget(self):
        if os.geteuid() != 0 or shutil.which("unshare") is None:
            self.skipTest("needs root and unshare(1) to give serve a name server of its own")
        folder = tempfile.mkdtemp(prefix="orvane-dns-")
        self.addCleanup(shutil.rmtree, folder, ignore_errors=True)
        names = SilentNameServer(folder)
        self.addCleanup(names.close)
        probe = subprocess.run([*names.wrapper(), "true"], capture_output=True)
        if probe.returncode != 0:
            self.skipTest(f"cannot bind-mount a resolv.conf here: {probe.stderr.decode().strip()}")
        standin = DigiKeyStandin().start()
        self.addCleanup(standin.stop)
        redis_url = "redis://redis.orvane-test.example:6379"
        instance = Serve(["--cache", redis_url], env=digikey_env(standin), wrapper=names.wrapper())
        self.addCleanup(instance.stop)
        for keyword in ("lm358", "resistor", "diode"):
            # Once a failed Redis has been left alone for its second, the request tries it, and its name, again.
            time.sleep(REDIS_RETRY_S + 0.2)
            self.assertEqual(instance.request("GET", search_target(keyword), timeout=20)[0], 200)
        self.assertEqual(instance.call("POST", "/", {"action": "health"})[1]["store"], "degraded")
        _, err = instance.stop()
        self.assertIn("WARN: Redis at redis://redis.orvane-test.example:6379/0: looking up redis.orvane-test.example: "
                      "no answer within 100 ms", err)


class Settings(unittest.TestCase):
    def test_malformed_cache_urls_are_usage_errors_that_never_show_the_password(self):
        cases = [
            (["--cache", "redis://:hunter2@localhost"], {},
             "--cache: invalid Redis URL: expected redis://[:password@]host:port[/db]"),
            (["--cache", "rediss://:hunter2@cache.example:6380"], {},
             "--cache: invalid Redis URL: rediss:// is not available: this build's hiredis has no TLS"),
            ([], {"ORVANE_CACHE": "redis://:hunter2@cache.example:0"},
             "--cache: invalid Redis URL in ORVANE_CACHE: port '0' is not a number in 1..65535"),
        ]
        for args, env, message in cases:
            with self.subTest(args=args, env=env):
                r = harness.run(["serve", "--port", "0", *args], env=harness.clean_env(**env), timeout=30)
                err = r.stderr.decode()
                self.assertEqual(r.returncode, 2, err)
                self.assertIn(message, err)
                self.assertNotIn("hunter2", err + r.stdout.decode())


if __name__ == "__main__":
    unittest.main()
