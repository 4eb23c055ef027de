"""The backend service over HTTP: routes, errors, headers, landing page, health and the cache."""
import http.client
import json
import socket
import subprocess
import unittest
import urllib.parse

import harness
from digikey_standin import DigiKeyStandin

JSON_HEADERS = [
    ("Content-Type", "application/json"),
    ("Access-Control-Allow-Origin", "*"),
    ("Access-Control-Allow-Methods", "GET,POST,OPTIONS"),
    ("Access-Control-Allow-Headers", "Authorization, Content-Type"),
]
CORS_NAMES = {name for name, _ in JSON_HEADERS[1:]}
SECRET = "s3cr3t+Value/&=xyz"


class Serve:
    """One running `serve` on a port of its own, with plain HTTP helpers."""

    def __init__(self, args=(), env=None, wrapper=None):
        """`wrapper`: the words of a command that runs the program (see harness.start_wrapped)."""
        if wrapper:
            self.proc, self.port, self.head = harness.start_wrapped(wrapper, ["serve", *args], env=env)
        else:
            self.proc, self.port, self.head = harness.start_server(["serve", *args], env=env)
        self.out = self.err = None

    def stop(self):
        if self.out is None:
            out, self.err = harness.stop(self.proc)
            self.out = self.head + out
        return self.out, self.err

    def request(self, method, target, body=None, headers=None, timeout=60, source=None):
        """Returns (status, [(name, value)] in received order, body bytes); `source` is a local address to send from."""
        conn = http.client.HTTPConnection("127.0.0.1", self.port, timeout=timeout,
                                          source_address=(source, 0) if source else None)
        try:
            conn.request(method, target, body=body, headers=headers or {})
            resp = conn.getresponse()
            return resp.status, resp.getheaders(), resp.read()
        finally:
            conn.close()

    def call(self, method, target, body=None, headers=None):
        """`body` may be a JSON value or raw bytes/text. Returns (status, parsed JSON)."""
        if body is not None and not isinstance(body, (bytes, str)):
            body = json.dumps(body)
        status, _, data = self.request(method, target, body, headers)
        return status, json.loads(data)

    def raw(self, data, timeout=30):
        """Sends raw bytes on a fresh connection; returns all the service wrote back."""
        with socket.create_connection(("127.0.0.1", self.port), timeout=timeout) as s:
            s.sendall(data)
            chunks = []
            while True:
                chunk = s.recv(65536)
                if not chunk:
                    return b"".join(chunks)
                chunks.append(chunk)


def digikey_env(standin, **extra):
    return harness.clean_env(DIGIKEY_API_ORIGIN=standin.origin, DIGIKEY_CLIENT_ID="client-id",
                             DIGIKEY_CLIENT_SECRET=SECRET, **extra)


def program_headers(headers):
    """The headers the program chose, in order (the server's own Date, Server and framing left out)."""
    return [(n, v) for n, v in headers if n not in ("Date", "Server", "Content-Length", "Connection",
                                                   "Transfer-Encoding", "Keep-Alive")]


def canonical(data):
    """The compact, member-sorted form every JSON answer must already have."""
    return json.dumps(json.loads(data), sort_keys=True, separators=(",", ":"), ensure_ascii=False).encode()


class WithoutCredentials(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.serve = Serve()

    @classmethod
    def tearDownClass(cls):
        cls.serve.stop()

    def test_unknown_endpoints_get_404_with_json_and_cors_headers(self):
        cases = [
            ("GET", "/Health", {}, "unknown endpoint: GET /Health"),
            ("GET", "//health", {}, "unknown endpoint: GET //health"),
            ("GET", "/", {}, "unknown endpoint: GET /"),
            ("GET", "/?x=1", {"Accept": "application/json"}, "unknown endpoint: GET /"),
            ("GET", "/", {"Accept": "TEXT/HTML"}, "unknown endpoint: GET /"),
            ("GET", "/nope///?a=b/", {}, "unknown endpoint: GET /nope"),
            ("PUT", "/search", {}, "unknown endpoint: PUT /search"),
            ("DELETE", "/part", {}, "unknown endpoint: DELETE /part"),
            ("POST", "/search", {}, "unknown endpoint: POST /search"),
            ("POST", "/health", {}, "unknown endpoint: POST /health"),
            ("FOO", "/x", {}, "unknown endpoint: FOO /x"),
            ("PROPFIND", "/a/b/", {}, "unknown endpoint: PROPFIND /a/b"),
        ]
        for method, target, headers, message in cases:
            with self.subTest(method=method, target=target):
                status, got_headers, body = self.serve.request(method, target, headers=headers)
                self.assertEqual(status, 404)
                self.assertEqual(json.loads(body), {"error": message})
                self.assertEqual(program_headers(got_headers), JSON_HEADERS)
                self.assertTrue(dict(got_headers)["Server"].startswith("libmicrohttpd"))
                self.assertIn("Date", dict(got_headers))

    def test_head_is_404_without_a_body(self):
        for target in ["/health", "/"]:
            with self.subTest(target=target):
                status, headers, body = self.serve.request("HEAD", target, headers={"Accept": "text/html"})
                self.assertEqual(status, 404)
                self.assertEqual(body, b"")
                self.assertEqual(program_headers(headers), JSON_HEADERS)

    def test_options_is_204_with_json_headers_and_no_body(self):
        for target in ["/anything", "/", "/search?keyword=x"]:
            with self.subTest(target=target):
                status, headers, body = self.serve.request("OPTIONS", target)
                self.assertEqual(status, 204)
                self.assertEqual(body, b"")
                self.assertEqual(program_headers(headers), JSON_HEADERS)

    def test_requests_that_fail_get_400_with_the_message(self):
        cases = [
            ("POST", "/", b"", "invalid JSON"),
            ("POST", "/", b"{", "invalid JSON"),
            ("POST", "/", b"[]", "unknown action: ''. Try: search, part, health"),
            ("POST", "/", b"null", "unknown action: ''. Try: search, part, health"),
            ("POST", "/", b'"search"', "unknown action: ''. Try: search, part, health"),
            ("POST", "/", b'{"action":5}', "unknown action: ''. Try: search, part, health"),
            ("POST", "/", b'{"action":"Search"}', "unknown action: 'Search'. Try: search, part, health"),
            ("POST", "/", '{"action":"µ\'x"}'.encode(), "unknown action: 'µ'x'. Try: search, part, health"),
            ("POST", "/", b'{"action":"search"}', "keyword is required"),
            ("POST", "/", b'{"action":"search","keyword":7}', "keyword is required"),
            ("POST", "/", b'{"action":"part"}', "partNumber is required"),
            ("POST", "/", b'{"action":"search","keyword":"LM317"}',
             "DIGIKEY_CLIENT_ID and DIGIKEY_CLIENT_SECRET must be set"),
            ("POST", "//?action=health", b"\xff\xfe", "read body"),
            ("GET", "/search", None, "keyword is required"),
            ("GET", "/search?keyword", None, "keyword is required"),
            ("GET", "/search/?keyword=+++", None, "keyword is required"),
            ("GET", "/part/", None, "partNumber is required"),
            ("GET", "/search?keyword=LM317", None, "DIGIKEY_CLIENT_ID and DIGIKEY_CLIENT_SECRET must be set"),
            ("GET", "/part?partNumber=LM317", None, "DIGIKEY_CLIENT_ID and DIGIKEY_CLIENT_SECRET must be set"),
        ]
        for method, target, body, message in cases:
            with self.subTest(target=target, body=body):
                status, headers, data = self.serve.request(method, target, body)
                self.assertEqual(status, 400)
                self.assertEqual(json.loads(data), {"error": message})
                self.assertEqual(program_headers(headers), JSON_HEADERS)

    def test_keywords_and_part_numbers_over_a_kibibyte_are_refused(self):
        # 1024 bytes still pass (and fail later for want of credentials); 1025 do not, however they came.
        fits, over = "\u00b5" * 512, "k" * 1025
        unconfigured = "DIGIKEY_CLIENT_ID and DIGIKEY_CLIENT_SECRET must be set"
        cases = [
            ("GET", "/search?keyword=" + urllib.parse.quote(fits), None, unconfigured),
            ("GET", "/search?keyword=" + over, None, "keyword too long"),
            ("GET", "/search?keyword=" + "%41" * 1025, None, "keyword too long"),
            ("POST", "/", {"action": "search", "keyword": fits}, unconfigured),
            ("POST", "/", {"action": "search", "keyword": over}, "keyword too long"),
            ("GET", "/part?partNumber=" + urllib.parse.quote(fits), None, unconfigured),
            ("GET", "/part?partNumber=" + over, None, "part number too long"),
            ("POST", "/", {"action": "part", "partNumber": fits}, unconfigured),
            ("POST", "/", {"action": "part", "partNumber": over}, "part number too long"),
        ]
        for method, target, body, message in cases:
            with self.subTest(method=method, target=target[:30], body=str(body)[:40]):
                self.assertEqual(self.serve.call(method, target, body), (400, {"error": message}))

    def test_health_reports_missing_credentials_with_500(self):
        expected = {"cache_max": 200, "cache_size": 0, "cache_ttl_ms": 600000,
                    "error": "DIGIKEY_CLIENT_ID / DIGIKEY_CLIENT_SECRET not set", "ok": False,
                    "version": harness.VERSION}
        for method, target, body in [("GET", "/health", None), ("GET", "/health/?live=0", None),
                                     ("POST", "/", b'{"action":"health"}')]:
            with self.subTest(method=method, target=target):
                status, headers, data = self.serve.request(method, target, body)
                self.assertEqual(status, 500)
                self.assertEqual(json.loads(data), expected)
                self.assertEqual(data, canonical(data))
                self.assertEqual(program_headers(headers), JSON_HEADERS)

    def test_landing_page_for_browsers(self):
        port = self.serve.port
        cases = [
            ("/", {"Accept": "text/html,application/xhtml+xml"}, f"https://127.0.0.1:{port}"),
            ("//", {"Accept": "*/*;text/html"}, f"https://127.0.0.1:{port}"),
            ("/?utm=x", {"Accept": "application/json", "accept": "text/html"}, f"https://127.0.0.1:{port}"),
            ("/", {"Accept": "text/html", "Host": "parts.local:1", "X-Forwarded-Proto": "http",
                   "X-Forwarded-Host": "parts.example.com"}, "http://parts.example.com"),
            ("/", {"Accept": "text/html", "X-Forwarded-Host": "\"><script>alert('x')</script>"},
             "https://&quot;&gt;&lt;script&gt;alert(&#39;x&#39;)&lt;/script&gt;"),
        ]
        for target, headers, base in cases:
            with self.subTest(target=target, headers=headers):
                status, got_headers, data = self.serve.request("GET", target, headers=headers)
                page = data.decode()
                self.assertEqual(status, 200)
                self.assertEqual(program_headers(got_headers), [("Content-Type", "text/html; charset=utf-8")])
                self.assertIn(f"curl '{base}/health'", page)
                self.assertIn(f"curl -X POST '{base}' \\", page)
                self.assertIn(f"curl '{base}/search?keyword=STM32F103&amp;limit=5'", page)
                self.assertNotIn("<script>", page)
                self.assertIn('<span class="status err">Error — DIGIKEY_CLIENT_ID / DIGIKEY_CLIENT_SECRET not set',
                              page)

    def test_landing_page_without_any_host_header(self):
        reply = self.serve.raw(b"GET / HTTP/1.0\r\nAccept: text/html\r\n\r\n")
        self.assertTrue(reply.startswith(b"HTTP/1.0 200") or reply.startswith(b"HTTP/1.1 200"), reply[:40])
        self.assertIn(f"curl 'https://localhost:{self.serve.port}/health'".encode(), reply)

    def test_landing_page_makes_no_outside_request_without_a_font_origin(self):
        _, _, data = self.serve.request("GET", "/", headers={"Accept": "text/html"})
        page = data.decode()
        for marker in ["@font-face", "url(", "src=", "href=", "@import"]:
            self.assertNotIn(marker, page)


class Startup(unittest.TestCase):
    def test_startup_lines_and_warning(self):
        serve = Serve()
        serve.call("GET", "/health")  # answered only once every start-up line is out
        out, err = serve.stop()
        self.assertEqual(out, f"OK: orvane-digikey backend listening on port {serve.port}\n"
                              "  GET  /health  — health check + live API ping\n"
                              "  GET  /search?keyword=...  — keyword/MPN search\n"
                              "  GET  /part?partNumber=...  — part lookup\n"
                              "  POST /  — action-based API\n"
                              "  POST /mcp  — MCP server for AI agents\n")
        self.assertEqual(err, "WARN: DIGIKEY_CLIENT_ID / DIGIKEY_CLIENT_SECRET not set — service will return "
                              "errors for live queries.\n")

    def test_port_0_binds_a_free_port_and_names_it(self):
        proc = subprocess.Popen([harness.BIN, "serve", "--port", "0"], env=harness.clean_env(),
                                stdin=subprocess.DEVNULL, stdout=subprocess.PIPE, stderr=subprocess.PIPE)
        try:
            line = proc.stdout.readline().decode()
            port = int(line.rsplit(" ", 1)[1])
            self.assertNotEqual(port, 0)
            conn = http.client.HTTPConnection("127.0.0.1", port, timeout=30)
            conn.request("GET", "/health")
            self.assertEqual(conn.getresponse().status, 500)
            conn.close()
        finally:
            harness.stop(proc)

    def test_a_busy_port_fails_with_the_bind_error(self):
        with socket.socket() as holder:
            holder.bind(("0.0.0.0", 0))
            holder.listen()
            port = holder.getsockname()[1]
            result = harness.run(["serve", "--port", str(port)])
        self.assertEqual(result.returncode, 1)
        self.assertEqual(result.stdout, b"")
        self.assertTrue(result.stderr.decode().endswith(
            f"ERROR: bind 0.0.0.0:{port}: Address already in use\n"), result.stderr)

    def test_web_fonts_come_only_from_a_plain_origin(self):
        serve = Serve(env=harness.clean_env(ORVANE_FONT_ORIGIN="https://fonts.example.com"))
        hostile = Serve(env=harness.clean_env(ORVANE_FONT_ORIGIN="x')</style><script>alert(1)</script>"))
        try:
            _, _, page = serve.request("GET", "/", headers={"Accept": "text/html"})
            _, _, bad = hostile.request("GET", "/", headers={"Accept": "text/html"})
        finally:
            serve.stop()
            hostile.stop()
        self.assertIn(b"url('https://fonts.example.com/fonts/satoshi/satoshi-400-normal.woff2')", page)
        self.assertIn(b"url('https://fonts.example.com/fonts/familjen-grotesk/familjen-grotesk-latin-600-normal.woff2')",
                      page)
        # Anything but http(s)://host[:port] is refused: the page then declares no font at all.
        self.assertNotIn(b"<script>", bad)
        self.assertNotIn(b"@font-face", bad)
        self.assertNotIn(b"url(", bad)


class WithDigikey(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.dk = DigiKeyStandin().start()
        # Every GET /health asks DigiKey, as the tests of each failure need.
        cls.serve = Serve(env=digikey_env(cls.dk, ORVANE_HEALTH_TTL_S="0"))

    @classmethod
    def tearDownClass(cls):
        out, err = cls.serve.stop()
        cls.dk.stop()
        for stream in (out, err):
            assert SECRET not in stream

    def setUp(self):
        self.dk.reset()

    def searches(self):
        return [json.loads(r["body"]) for r in self.dk.requests("search")]

    def test_search_answers_compact_sorted_json_with_cors_headers(self):
        status, headers, data = self.serve.request("GET", "/search?keyword=LM317&limit=3")
        self.assertEqual(status, 200)
        self.assertEqual(program_headers(headers),
                         JSON_HEADERS + [("Cache-Status", "orvane-digikey; fwd=miss; stored")])
        self.assertTrue(data.startswith(b'{"components":[{'), data[:40])
        self.assertEqual(data, canonical(data))
        result = json.loads(data)
        self.assertEqual(result["query"], "LM317")
        self.assertGreater(len(result["components"]), 0)
        self.assertLessEqual(len(result["components"]), 3)

    def test_query_values_reach_digikey_decoded_and_defaulted(self):
        # Every row is a distinct cache key, so every row reaches DigiKey.
        cases = [
            ("/search?keyword=op+amp%20dual", "op amp dual", 10, False),
            ("/search?keyword=100%", "100%", 10, False),
            ("/search?keyword=%zz", "%zz", 10, False),
            ("/search?keyword=%C2%B5F", "µF", 10, False),
            ("/search?keyword=%FFx", "\ufffdx", 10, False),
            ("/search?keyword=first&keyword=last", "last", 10, False),
            ("/search/?keyword=abc&limit=abc", "abc", 10, False),
            ("/search?keyword=plus&limit=%2B5", "plus", 5, False),
            ("/search?keyword=space&limit=+5", "space", 10, False),  # a raw '+' decodes to a space
            ("/search?keyword=minus&limit=-5", "minus", 10, False),
            ("/search?keyword=overflow&limit=4294967296", "overflow", 10, False),
            ("/search?keyword=zero&limit=0", "zero", 1, False),
            ("/search?keyword=sixty&limit=60", "sixty", 50, False),
            ("/search?keyword=capital&inStockOnly=True", "capital", 10, False),
            ("/search?keyword=stock&inStockOnly=true", "stock", 10, True),
            ("/search?keyword=%20spaced%20&limit=7", "spaced", 7, False),
        ]
        for target, keyword, limit, in_stock in cases:
            with self.subTest(target=target):
                self.dk.reset()
                status, _ = self.serve.call("GET", target)
                self.assertEqual(status, 200)
                [sent] = self.searches()
                self.assertEqual(sent["Keywords"], keyword)
                self.assertEqual(sent["Limit"], limit)
                self.assertEqual("InStock" in json.dumps(sent.get("FilterOptionsRequest", {})), in_stock)

    def test_post_members_reach_digikey_defaulted(self):
        cases = [
            ({"keyword": "string-limit", "limit": "5"}, 10, False),
            ({"keyword": "wrapping-limit", "limit": 4294967301}, 5, False),
            ({"keyword": "negative-limit", "limit": -3}, 10, False),
            ({"keyword": "fractional-limit", "limit": 2.5}, 10, False),
            ({"keyword": "string-flag", "limit": 2, "inStockOnly": "true"}, 2, False),
            ({"keyword": "true-flag", "limit": 2, "inStockOnly": True}, 2, True),
        ]
        for members, limit, in_stock in cases:
            with self.subTest(members=members):
                self.dk.reset()
                status, _ = self.serve.call("POST", "/", {"action": "search", **members})
                self.assertEqual(status, 200)
                [sent] = self.searches()
                self.assertEqual(sent["Limit"], limit)
                self.assertEqual("InStock" in json.dumps(sent.get("FilterOptionsRequest", {})), in_stock)

    def test_a_repeated_question_is_answered_from_the_cache(self):
        first = self.serve.request("GET", "/search?keyword=regulator&limit=4")
        again = self.serve.request("GET", "/search?keyword=regulator&limit=4")
        by_post = self.serve.request("POST", "/?ignored=1", json.dumps(
            {"action": "search", "keyword": "regulator", "limit": 4, "inStockOnly": False}))
        self.assertEqual(first[0], 200)
        self.assertEqual(first[2], again[2])
        self.assertEqual(first[2], by_post[2])
        self.assertEqual(len(self.dk.requests("search")), 1)

        part_get = self.serve.call("GET", "/part?partNumber=LM317T%2FNOPB")
        part_post = self.serve.call("POST", "/", {"action": "part", "partNumber": "LM317T/NOPB"})
        self.assertEqual(part_get, part_post)
        self.assertEqual(part_get[1]["exact_match"], True)
        self.assertEqual(len(self.dk.requests("details")), 1)

        _, health = self.serve.call("POST", "/", {"action": "health"})
        self.assertGreaterEqual(health["cache_size"], 2)

    def test_overlong_questions_never_reach_digikey(self):
        for method, target, body in (("GET", "/search?keyword=" + "k" * 1025, None),
                                     ("POST", "/", {"action": "part", "partNumber": "p" * 5000})):
            self.assertEqual(self.serve.call(method, target, body)[0], 400)
        self.assertEqual(self.dk.requests(), [])

    def test_answers_past_16_mib_are_failures_and_serve_goes_on(self):
        for mode in ("gzip_bomb", "endless"):
            with self.subTest(mode=mode):
                self.dk.set_fault("search", mode=mode)
                self.assertEqual(self.serve.call("GET", "/search?keyword=" + mode),
                                 (400, {"error": "DigiKey API request failed: answer larger than 16 MiB"}))
        self.dk.clear_fault()
        self.assertEqual(self.serve.call("GET", "/search?keyword=endless")[0], 200)

    def test_failures_are_400_and_never_cached(self):
        self.dk.set_fault("search", status=500)
        for _ in range(2):
            status, headers, data = self.serve.request("GET", "/search?keyword=failing")
            self.assertEqual(status, 400)
            self.assertEqual(program_headers(headers), JSON_HEADERS)
            self.assertTrue(json.loads(data)["error"].startswith("DigiKey API 500"), data)
        self.dk.clear_fault()
        status, _ = self.serve.call("GET", "/search?keyword=failing")
        self.assertEqual(status, 200)
        self.assertEqual(len(self.dk.requests("search")), 3)

    def test_only_digikeys_404_for_the_part_is_a_cached_not_found(self):
        part = {"action": "part", "partNumber": "LM317TG"}
        not_found = {"components": [], "count": 0, "exact_match": False, "query": "NOPE-404"}
        self.assertEqual(self.serve.call("POST", "/", {"action": "part", "partNumber": "NOPE-404"}), (200, not_found))
        self.assertEqual(self.serve.call("POST", "/", {"action": "part", "partNumber": "NOPE-404"}), (200, not_found))
        self.assertEqual(len(self.dk.requests("details")), 1)  # the second answer came from the cache

        # Failures whose text holds " 404" stay failures, and the next question reaches DigiKey again.
        self.dk.set_fault("details", mode="fixed", status=500, body="upstream 404")
        self.assertEqual(self.serve.call("POST", "/", part), (400, {"error": "DigiKey API 500: upstream 404"}))
        self.dk.clear_fault()
        status, found = self.serve.call("POST", "/", part)
        self.assertEqual((status, found["exact_match"], found["count"]), (200, True, 1))

    def test_a_token_endpoint_404_is_a_failure_not_a_missing_part(self):
        # A service of its own, so that it holds no token yet.
        serve = Serve(env=digikey_env(self.dk))
        try:
            self.dk.set_fault("token", mode="fixed", status=404, body="no such tenant")
            part = {"action": "part", "partNumber": "LM317T/NOPB"}
            self.assertEqual(serve.call("POST", "/", part),
                             (400, {"error": "OAuth token request failed: HTTP 404: no such tenant"}))
            self.dk.clear_fault()
            status, found = serve.call("POST", "/", part)
            self.assertEqual((status, found["exact_match"], found["count"]), (200, True, 1))
            self.assertEqual(len(self.dk.requests("details")), 1)
        finally:
            serve.stop()

    def test_health_with_credentials(self):
        status, body = self.serve.call("POST", "/", {"action": "health"})
        self.assertEqual(status, 200)
        self.assertEqual(sorted(body), ["cache_max", "cache_size", "cache_ttl_ms", "ok", "quota", "version"])
        self.assertIs(body["ok"], True)
        self.assertEqual(self.dk.requests(), [])

        self.dk.set_products(fixture="search_products.json", count=12345)
        status, body = self.serve.call("GET", "/health")
        self.assertEqual(status, 200)
        self.assertEqual(body["api_reachable"], True)
        self.assertEqual(body["test_results"], 12345)
        self.assertNotIn("api_error", body)
        [sent] = self.searches()
        self.assertEqual((sent["Keywords"], sent["Limit"], sent["Offset"]), ("resistor", 1, 0))

        self.dk.set_fault("search", status=503)
        status, body = self.serve.call("GET", "/health")
        self.assertEqual(status, 200)
        self.assertIs(body["ok"], True)
        self.assertIs(body["api_reachable"], False)
        self.assertIn("503", body["api_error"])
        self.assertNotIn("test_results", body)

    def test_the_secret_never_appears_in_an_answer(self):
        # Gateways that echo the request put the secret into DigiKey's error text.
        answers = []
        for endpoint in ["token", "search", "details"]:
            self.dk.reset()
            self.dk.set_fault(endpoint, status=401, echo=True)
            answers += [self.serve.request("GET", f"/search?keyword=echo-{endpoint}")[2],
                        self.serve.request("GET", "/health")[2],
                        self.serve.request("POST", "/", json.dumps({"action": "part", "partNumber": endpoint}))[2]]
        answers.append(self.serve.request("GET", "/", headers={"Accept": "text/html"})[2])
        self.assertTrue(any(b"401" in a for a in answers))
        for answer in answers:
            for spelling in [SECRET, urllib.parse.quote_plus(SECRET), urllib.parse.quote(SECRET, safe="")]:
                self.assertNotIn(spelling.encode(), answer)


class DigikeyUnreachable(unittest.TestCase):
    def test_health_says_api_unreachable_but_ok(self):
        serve = Serve(env=harness.clean_env(DIGIKEY_API_ORIGIN=harness.CLOSED_URL, DIGIKEY_CLIENT_ID="id",
                                            DIGIKEY_CLIENT_SECRET=SECRET))
        try:
            status, body = serve.call("GET", "/health")
            _, landing, page = serve.request("GET", "/", headers={"Accept": "text/html"})
        finally:
            serve.stop()
        self.assertEqual(status, 200)
        self.assertIs(body["ok"], True)
        self.assertIs(body["api_reachable"], False)
        self.assertNotIn("test_results", body)
        self.assertTrue(body["api_error"])
        self.assertNotIn(SECRET, body["api_error"])
        self.assertIn('<span class="status ok">Healthy — API key configured</span>', page.decode())


if __name__ == "__main__":
    unittest.main()
