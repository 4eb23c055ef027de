"""serve with an access token: the routes that ask for it and those that stay open, the clients that send it
(search, part, health, the probe of the local backend, the app), its checks at start-up, and that it shows
nowhere: not in any output, log or Redis key."""
import json
import os
import shutil
import tempfile
import unittest
import urllib.parse

import harness
from digikey_standin import DigiKeyStandin
from redis_server import RedisServer, require_redis
from test_app_server import NO_TAB, App
from test_serve_api import JSON_HEADERS, SECRET, Serve, digikey_env, program_headers

TOKEN = "tok-7f3a9c1e5b2d4a6f8e0c"
REFUSED = {"error": "missing or wrong access token"}
BEARER = {"Authorization": f"Bearer {TOKEN}"}


def search_target(keyword):
    return "/search?" + urllib.parse.urlencode({"keyword": keyword, "limit": 3})


# Every request that reaches DigiKey or the stored answers: (method, target, JSON body).
GUARDED = [
    ("GET", search_target("lm358"), None),
    ("GET", "/part?partNumber=LM317TG", None),
    ("GET", "/health", None),
    ("POST", "/", {"action": "search", "keyword": "lm358", "limit": 3}),
    ("POST", "/", {"action": "part", "partNumber": "LM317TG"}),
    ("POST", "/", {"action": "health"}),
    ("GET", "/nowhere", None),  # routes added later are guarded without a word
]


class TokenRequired(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.standin = DigiKeyStandin().start()
        cls.serve = Serve(env=digikey_env(cls.standin, ORVANE_SERVE_TOKEN=TOKEN))
        cls.base = f"http://127.0.0.1:{cls.serve.port}"
        cls.outputs = []  # everything the program printed, checked for the token at the end

    @classmethod
    def tearDownClass(cls):
        out, err = cls.serve.stop()
        cls.standin.stop()
        for text in [out, err, *cls.outputs]:
            assert TOKEN not in text, text
            assert SECRET not in text, text

    def send(self, method, target, body, headers=None):
        data = json.dumps(body) if body is not None else None
        return self.serve.request(method, target, data, headers=headers)

    def run_command(self, args, **env):
        r = harness.run(args, env=harness.clean_env(**env))
        out, err = r.stdout.decode(), r.stderr.decode()
        self.outputs.extend([out, err])
        return r.returncode, out, err

    def test_every_route_to_digikey_or_the_answers_refuses_a_missing_or_wrong_token(self):
        self.standin.reset()
        for authorization in [None, "Bearer wrong-token-0123456789", f"Basic {TOKEN}", TOKEN, f"Bearer {TOKEN}x",
                              f"Bearer {TOKEN[:-1]}", "Bearer"]:
            for method, target, body in GUARDED:
                with self.subTest(authorization=authorization, method=method, target=target, body=body):
                    headers = {"Authorization": authorization} if authorization else {}
                    status, got_headers, data = self.send(method, target, body, headers)
                    self.assertEqual((status, json.loads(data)), (401, REFUSED))
                    self.assertEqual(program_headers(got_headers), JSON_HEADERS + [("WWW-Authenticate", "Bearer")])
        self.assertEqual(self.standin.requests(), [])

    def test_mcp_refuses_a_missing_token_as_a_json_rpc_error(self):
        ping = {"jsonrpc": "2.0", "id": 1, "method": "ping"}
        status, got_headers, data = self.send("POST", "/mcp", ping, {"Accept": "application/json, text/event-stream"})
        self.assertEqual(status, 401)
        self.assertEqual(json.loads(data), {"jsonrpc": "2.0", "id": None,
                                            "error": {"code": -32600, "message": "missing or wrong access token"}})
        self.assertIn(("WWW-Authenticate", "Bearer"), program_headers(got_headers))
        status, _, data = self.send("POST", "/mcp", ping, {"Accept": "application/json, text/event-stream", **BEARER})
        self.assertEqual((status, json.loads(data)["result"]), (200, {}))

    def test_with_the_token_every_route_answers(self):
        for method, target, body in GUARDED[:-1]:
            for authorization in [f"Bearer {TOKEN}", f"bearer {TOKEN}"]:
                with self.subTest(method=method, target=target, body=body, authorization=authorization):
                    status, _, data = self.send(method, target, body, {"Authorization": authorization})
                    self.assertEqual(status, 200, data)
        status, health = self.serve.call("GET", "/health", headers=BEARER)
        self.assertEqual((status, health["api_reachable"]), (200, True))
        self.assertEqual(self.send("GET", "/nowhere", None, BEARER)[0], 404)

    def test_an_answer_given_again_without_the_handler_still_asks_for_the_token(self):
        target = search_target("capacitor")
        first = self.send("GET", target, None, BEARER)
        again = self.send("GET", target, None, BEARER)
        self.assertEqual((first[0], again[0], again[2]), (200, 200, first[2]))
        self.assertRegex(dict(again[1])["Cache-Status"], r"^orvane-digikey; hit; ttl=\d+$")
        for headers in [{}, {"Authorization": "Bearer not-the-token-at-all"}]:
            status, _, data = self.send("GET", target, None, headers)
            self.assertEqual((status, json.loads(data)), (401, REFUSED), headers)
        self.assertEqual(self.send("GET", target, None, BEARER)[2], first[2])

    def test_the_landing_page_metrics_and_preflights_stay_open(self):
        status, headers, page = self.send("GET", "/", None, {"Accept": "text/html"})
        self.assertEqual(status, 200)
        self.assertIn("Authorization: Bearer TOKEN", page.decode())
        status, _, metrics = self.send("GET", "/metrics", None)
        self.assertEqual(status, 200)
        self.assertIn("orvane_http_requests_total", metrics.decode())
        status, headers, _ = self.send("OPTIONS", "/search", None, {"Access-Control-Request-Headers": "authorization"})
        self.assertEqual(status, 204)
        self.assertEqual(dict(headers)["Access-Control-Allow-Headers"], "Authorization, Content-Type")
        for page in (page.decode(), metrics.decode()):
            self.assertNotIn(TOKEN, page)

    def test_search_part_and_health_send_the_token_they_are_given(self):
        for args in (["search", "lm358"], ["part", "LM317TG"], ["health"]):
            with self.subTest(args=args):
                status, out, err = self.run_command([*args, "--api", self.base], ORVANE_API_TOKEN=TOKEN)
                self.assertEqual(status, 0, err)
                if args[0] == "health":
                    self.assertTrue(out.startswith(f"OK: backend {self.base} reachable\n"), out)
                    self.assertTrue(json.loads(out.split("\n", 1)[1])["api_reachable"])
                else:
                    self.assertTrue(json.loads(out)["components"])
                    self.assertTrue(err.startswith("OK: "), err)

                for env, error in (({}, f"ERROR: backend at {self.base} asks for an access token: set ORVANE_API_TOKEN"),
                                   ({"ORVANE_API_TOKEN": "wrong-token-0123456789"},
                                    f"ERROR: backend at {self.base} refused the access token in ORVANE_API_TOKEN")):
                    status, out, err = self.run_command([*args, "--api", self.base], **env)
                    self.assertEqual((status, out, err), (1, "", error + "\n"))

    def test_the_probe_of_the_local_backend_sends_the_token_too(self):
        status, out, err = self.run_command(["search", "lm358"], ORVANE_TEST_LOCAL_BACKEND=self.base,
                                            ORVANE_API_TOKEN=TOKEN)
        self.assertEqual((status, err.startswith("OK: ")), (0, True), err)
        self.assertTrue(json.loads(out)["components"])
        # Without it the local backend does not count as one: direct mode, here without credentials.
        status, out, err = self.run_command(["search", "lm358"], ORVANE_TEST_LOCAL_BACKEND=self.base)
        self.assertEqual(status, 1)
        self.assertIn("WARN: No backend at http://127.0.0.1:8777", err)

    def test_the_app_forwards_with_the_token(self):
        for env, search_status, health_status in (({"ORVANE_API_TOKEN": TOKEN}, 200, 200), ({}, 502, 502)):
            with self.subTest(env=env):
                app = App(NO_TAB + ["--api", self.base], env=harness.clean_env(**env))
                try:
                    status, result = app.call("POST", "/search", {"keyword": "lm358"})
                    self.assertEqual(status, search_status, result)
                    status, health = app.call("GET", "/backend-health")
                    self.assertEqual(status, health_status, health)
                    if env:
                        self.assertTrue(result["components"])
                        self.assertTrue(health["api_reachable"])
                    else:
                        error = f"backend at {self.base} asks for an access token: set ORVANE_API_TOKEN"
                        self.assertEqual(result, {"error": error})
                        self.assertEqual(health, {"backend": self.base, "error": error})
                finally:
                    app.shutdown()
                self.outputs.extend([app.out, app.err])


class Setting(unittest.TestCase):
    def setUp(self):
        self.dir = tempfile.mkdtemp(prefix="orvane-token-")
        self.addCleanup(shutil.rmtree, self.dir, ignore_errors=True)
        self.standin = DigiKeyStandin().start()
        self.addCleanup(self.standin.stop)

    def write(self, name, content):
        path = os.path.join(self.dir, name)
        with open(path, "wb") as f:
            f.write(content)
        return path

    def test_a_token_file_as_systemd_hands_it_over_and_its_precedence_over_the_variable(self):
        path = self.write("token", TOKEN.encode() + b"\r\n")
        serve = Serve(["--token-file", path], env=digikey_env(self.standin, ORVANE_SERVE_TOKEN="other-" + TOKEN))
        self.addCleanup(serve.stop)
        self.assertEqual(serve.request("GET", search_target("lm358"), headers=BEARER)[0], 200)
        other = {"Authorization": f"Bearer other-{TOKEN}"}
        self.assertEqual(serve.request("GET", search_target("lm358"), headers=other)[0], 401)
        out, err = serve.stop()
        self.assertIn("  Every route but GET / and GET /metrics asks for the access token (Authorization: Bearer).",
                      out)
        self.assertNotIn(TOKEN, out + err)

    def test_a_token_that_cannot_be_one_stops_serve_at_start_up_without_showing_it(self):
        fifo = os.path.join(self.dir, "fifo")
        os.mkfifo(fifo)  # with no writer: opening it to read would wait for one for ever
        cases = [
            ([], {"ORVANE_SERVE_TOKEN": "tiny-secret"},
             "ERROR: ORVANE_SERVE_TOKEN: the access token must be at least 16 bytes long (it has 11)"),
            ([], {"ORVANE_SERVE_TOKEN": ""},
             "ERROR: ORVANE_SERVE_TOKEN: the access token must be at least 16 bytes long (it has 0)"),
            ([], {"ORVANE_SERVE_TOKEN": "tiny secret with spaces"},
             "ERROR: ORVANE_SERVE_TOKEN: the access token may hold only visible ASCII characters (no spaces)"),
            (["--token-file", self.write("short", b"tiny-secret\n")], {},
             f"ERROR: --token-file {self.dir}/short: the access token must be at least 16 bytes long (it has 11)"),
            (["--token-file", os.path.join(self.dir, "missing")], {},
             f"ERROR: --token-file {self.dir}/missing: No such file or directory"),
            (["--token-file", fifo], {}, f"ERROR: --token-file {fifo}: not a regular file (a FIFO)"),
            (["--token-file", self.dir], {}, f"ERROR: --token-file {self.dir}: not a regular file (a directory)"),
            (["--token-file", "/dev/zero"], {}, "ERROR: --token-file /dev/zero: not a regular file (a device)"),
        ]
        for args, env, message in cases:
            with self.subTest(args=args, env=env):
                r = harness.run(["serve", "--port", "0", *args], env=digikey_env(self.standin, **env), timeout=20)
                self.assertEqual((r.returncode, r.stdout, r.stderr.decode()), (1, b"", message + "\n"))
                self.assertNotIn(b"tiny", r.stderr)
        self.assertEqual(self.standin.requests(), [])

    def test_the_token_is_in_no_redis_key_or_value(self):
        require_redis()
        redis = RedisServer().start()
        self.addCleanup(redis.close)
        serve = Serve(["--cache", redis.url()],
                      env=digikey_env(self.standin, ORVANE_SERVE_TOKEN=TOKEN, ORVANE_TEST_REDIS_BUDGET_MS="3000"))
        self.addCleanup(serve.stop)
        for target in (search_target("lm358"), "/part?partNumber=LM317TG", "/health"):
            self.assertEqual(serve.request("GET", target, headers=BEARER)[0], 200, target)
        self.assertEqual(serve.request("GET", search_target("lm358"))[0], 401)
        stored = redis.everything()
        self.assertTrue(any(":s:lm358:" in key for key in stored), stored.keys())
        for key, value in stored.items():
            self.assertNotIn(TOKEN, key)
            self.assertNotIn(TOKEN.encode(), value or b"", key)
        out, err = serve.stop()
        self.assertNotIn(TOKEN, out + err)


if __name__ == "__main__":
    unittest.main()
