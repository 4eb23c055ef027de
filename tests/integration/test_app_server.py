"""The app server against a real backend service: routes, proxying, channels, origins, bad input."""
import http.client
import http.server
import json
import os
import socket
import subprocess
import threading
import unittest

import harness
from digikey_standin import DigiKeyStandin
from fake_backend import FakeBackend

NO_TAB = ["--no-tab"]


class App:
    """One running `app` on a port of its own (--port 0, learnt from its first line), with plain
    HTTP helpers. Stop it with shutdown() or stop()."""

    def __init__(self, args, env=None):
        self.out = self.err = None
        self.proc, self.port, self.head = harness.start_server(["app", *args], env=env)

    def request(self, method, path, body=None, headers=None, timeout=60):
        conn = http.client.HTTPConnection("127.0.0.1", self.port, timeout=timeout)
        try:
            conn.request(method, path, body=body, headers=headers or {})
            resp = conn.getresponse()
            return resp.status, dict(resp.getheaders()), resp.read()
        finally:
            conn.close()

    def call(self, method, path, body=None, headers=None):
        """Sends a request; `body` may be a JSON value or raw bytes. Returns (status, parsed JSON)."""
        if body is not None and not isinstance(body, (bytes, str)):
            body = json.dumps(body)
        status, _, data = self.request(method, path, body, headers)
        return status, json.loads(data)

    def shutdown(self, headers=None):
        status, reply = self.call("POST", "/shutdown", headers=headers)
        code = self.proc.wait(timeout=30)
        self.stop()
        return status, reply, code

    def stop(self):
        if self.out is None:
            out, self.err = harness.stop(self.proc)
            self.out = self.head + out
        return self.out, self.err


class Serve:
    """A real `serve` on a port of its own, optionally with credentials for a DigiKey stand-in."""

    def __init__(self, standin=None):
        extra = {}
        if standin is not None:
            extra = {"DIGIKEY_API_ORIGIN": standin.origin, "DIGIKEY_CLIENT_ID": "id", "DIGIKEY_CLIENT_SECRET": "secret"}
        self.proc, self.port, _ = harness.start_server(["serve"], env=harness.clean_env(**extra))
        self.url = f"http://127.0.0.1:{self.port}"

    def stop(self):
        return harness.stop(self.proc)


def read_answer(sock):
    """(head, body) of one HTTP answer read from a raw socket; the body framed by Content-Length."""
    data = b""
    while b"\r\n\r\n" not in data:
        chunk = sock.recv(65536)
        if not chunk:
            break
        data += chunk
    head, _, body = data.partition(b"\r\n\r\n")
    length = next((int(line.split(b":")[1]) for line in head.split(b"\r\n")
                   if line.lower().startswith(b"content-length:")), 0)
    while len(body) < length:
        chunk = sock.recv(65536)
        if not chunk:
            break
        body += chunk
    return head, body


def closed_port_url():
    """A base URL where nothing listens, and nothing will."""
    return harness.CLOSED_URL


class AgainstRealBackend(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.standin = DigiKeyStandin()
        cls.standin.start()
        cls.serve = Serve(cls.standin)
        cls.bare = Serve()  # no credentials: answers searches with 400 {"error": ...}

    @classmethod
    def tearDownClass(cls):
        cls.serve.stop()
        cls.bare.stop()
        cls.standin.stop()

    def test_start_up_lines_routes_and_shutdown(self):
        app = App(NO_TAB + ["--api", self.serve.url])
        try:
            status, headers, page = app.request("GET", "/")
            self.assertEqual((status, headers["Content-Type"], headers["Cache-Control"]),
                             (200, "text/html; charset=utf-8", "no-cache"))
            # The embedded page, with no web fonts declared when ORVANE_FONT_ORIGIN is unset.
            with open(os.path.join(harness.HERE, "..", "..", "src", "app", "page.html"), "rb") as f:
                self.assertEqual(page, f.read().replace(b"{{FONT_FACES}}", b""))
            self.assertEqual(app.request("GET", "/index.html?x")[2], page)
            status, headers, icon = app.request("GET", "/favicon.svg")
            self.assertEqual((status, headers["Content-Type"], headers["Cache-Control"]),
                             (200, "image/svg+xml", "max-age=86400"))
            with open(os.path.join(harness.HERE, "..", "..", "src", "app", "icon.svg"), "rb") as f:
                self.assertEqual(icon, f.read())
            self.assertNotIn("Access-Control-Allow-Origin", headers)

            status, health = app.call("GET", "/backend-health")
            self.assertEqual(status, 200)
            self.assertIsInstance(health, dict)
            self.assertEqual(app.call("GET", "/state"), (200, {
                "backend": self.serve.url, "dev": False, "last_bom": None, "last_query": None,
                "last_results": None}))
            for method, path in [("GET", "/state/"), ("HEAD", "/state"), ("PUT", "/search"), ("GET", "/eval/pending")]:
                status, _, body = app.request(method, path)
                self.assertEqual(status, 404, path)
                if method != "HEAD":
                    self.assertEqual(json.loads(body), {"error": f"unknown endpoint: {method} {path}"})
        finally:
            status, reply, code = app.shutdown()
        self.assertEqual((status, reply, code), (200, {"ok": True, "shutdown": True}, 0))
        lines = app.out.splitlines()
        self.assertEqual(lines[0], f"OK: DigiKey app starting on port {app.port} (backend: {self.serve.url})")
        self.assertTrue(lines[1].startswith("  backend health: {"), lines)
        # The live test of the start-up check is reused, so only its age may have moved on.
        at_start = json.loads(lines[1][len("  backend health: "):])
        self.assertEqual({**at_start, "live_test_age_s": 0}, {**health, "live_test_age_s": 0})
        self.assertEqual(lines[2:], ["  Press ctrl-c or curl POST /shutdown to stop.", "OK: shutdown requested, exiting"])
        self.assertNotIn("\x1b", app.out)
        self.assertEqual(app.err, "")

    def test_search_is_proxied_and_remembered(self):
        app = App(NO_TAB + ["--api", self.serve.url + "/"])  # a base with its own slash is posted to as is
        try:
            status, result = app.call("POST", "/search", {"keyword": " LM317 ", "limit": 2})
            self.assertEqual(status, 200, result)
            self.assertEqual(len(result["components"]), 2)
            sent = [r for r in self.standin.requests() if r["endpoint"] == "search"][-1]
            self.assertEqual(json.loads(sent["body"])["Limit"], 2)
            status, state = app.call("GET", "/state?after=search")
            self.assertEqual(state["last_query"], " LM317 ")
            self.assertEqual(state["last_results"], result)

            # A part look-up and a failed search leave the memory alone.
            pn = result["components"][0]["digikey_pn"]
            status, part = app.call("POST", "/part", {"partNumber": pn})
            self.assertEqual((status, part["exact_match"], part["components"][0]["digikey_pn"]), (200, True, pn))
            self.standin.set_fault("search", status=500, times=1)
            status, failed = app.call("POST", "/search", {"keyword": "other"})
            self.assertEqual(status, 502)
            self.assertIn("DigiKey API 500", failed["error"])
            self.assertEqual(app.call("GET", "/state")[1], state)

            # A backend refusal comes back as 502 with the backend's own text.
            for path, body, text in [("/search", {"keyword": "x"}, "keyword"), ("/part", {"partNumber": "x"}, "partNumber")]:
                bare = App(NO_TAB + ["--api", self.bare.url])
                try:
                    status, reply = bare.call("POST", path, body)
                    self.assertEqual((status, reply),
                                     (502, {"error": "DIGIKEY_CLIENT_ID and DIGIKEY_CLIENT_SECRET must be set"}))
                    self.assertEqual(bare.call("GET", "/state")[1]["last_query"], None)
                    self.assertEqual(bare.call("POST", path, {})[1], {"error": f"{text} is required"})
                finally:
                    bare.shutdown()
        finally:
            app.shutdown()

    def test_unreachable_backend(self):
        backend = closed_port_url()
        app = App(NO_TAB + ["--api", backend])
        try:
            for path, body, prefix in [("/search", {"keyword": "x"}, "backend POST failed: "),
                                       ("/part", {"partNumber": "x"}, "backend POST failed: ")]:
                status, reply = app.call("POST", path, body)
                self.assertEqual(status, 502)
                self.assertTrue(reply["error"].startswith(prefix) and len(reply["error"]) > len(prefix), reply)
            status, reply = app.call("GET", "/backend-health")
            self.assertEqual((status, reply["backend"]), (502, backend))
            self.assertTrue(reply["error"].startswith("backend GET failed: "), reply)
        finally:
            app.shutdown()
        self.assertIn(f"WARN: backend unreachable at {backend}: backend GET failed: ", app.err)

    def test_hostile_backend_answers_end_in_bounded_inert_errors(self):
        backend = FakeBackend()
        self.addCleanup(backend.close)
        app = App(NO_TAB + ["--api", backend.base])
        self.addCleanup(app.stop)
        too_large = "answer larger than 16 MiB"
        cases = [
            (dict(mode="gzip_bomb"), "backend POST failed: " + too_large, "backend GET failed: " + too_large),
            (dict(mode="endless"), "backend POST failed: " + too_large, "backend GET failed: " + too_large),
            (dict(status=302, body=b"", headers={"Location": "http://elsewhere.example/"}),
             "backend POST failed: unexpected redirect (HTTP 302) to http://elsewhere.example/",
             "backend GET failed: unexpected redirect (HTTP 302) to http://elsewhere.example/"),
            (dict(status=400, body={"error": "\x1b]52;c;ZXZpbA==\x07bad\nline" + "e" * 5000}),
             "\ufffdbad line" + "e" * (2048 - len("\ufffdbad line".encode())) + "\u2026", None),
        ]
        for setting, action_error, health_error in cases:
            backend.status, backend.body, backend.mode, backend.headers = 200, b"{}", None, {}
            for name, value in setting.items():
                setattr(backend, name, value)
            for path, body in [("/search", {"keyword": "x"}), ("/part", {"partNumber": "x"})]:
                with self.subTest(setting=str(setting)[:60], path=path):
                    self.assertEqual(app.call("POST", path, body), (502, {"error": action_error}))
            if health_error:
                with self.subTest(setting=str(setting)[:60], path="/backend-health"):
                    self.assertEqual(app.call("GET", "/backend-health"),
                                     (502, {"backend": backend.base, "error": health_error}))
        self.assertEqual(app.call("GET", "/state")[1]["last_query"], None)
        app.shutdown()

    def test_backend_answer_that_is_not_json(self):
        class Html(http.server.BaseHTTPRequestHandler):
            def answer(self):
                self.rfile.read(int(self.headers.get("Content-Length") or 0))
                body = b"<html>maintenance</html>"
                self.send_response(200)
                self.send_header("Content-Length", str(len(body)))
                self.end_headers()
                self.wfile.write(body)
            do_GET = do_POST = answer

            def log_message(self, *args):
                pass

        server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), Html)
        threading.Thread(target=server.serve_forever, daemon=True).start()
        backend = f"http://127.0.0.1:{server.server_address[1]}"
        try:
            app = App(NO_TAB + ["--api", backend])
            try:
                for path, body in [("/search", {"keyword": "x"}), ("/part", {"partNumber": "x"})]:
                    status, reply = app.call("POST", path, body)
                    self.assertEqual(status, 502)
                    self.assertTrue(reply["error"].startswith("backend JSON parse failed: "), reply)
                status, reply = app.call("GET", "/backend-health")
                self.assertEqual(status, 502)
                self.assertTrue(reply["error"].startswith("backend JSON parse failed: "), reply)
                self.assertEqual(app.call("GET", "/state")[1]["last_query"], None)
            finally:
                app.shutdown()
        finally:
            server.shutdown()
            server.server_close()
        self.assertIn(f"WARN: backend unreachable at {backend}: backend JSON parse failed: ", app.err)


class Channels(unittest.TestCase):
    def test_console_channel(self):
        app = App(NO_TAB + ["--api", closed_port_url()])
        try:
            for i in range(502):
                self.assertEqual(app.call("POST", "/console", {"level": "log", "message": f"m{i}", "ts": i}),
                                 (200, {"ok": True}))
            status, _, raw = app.request("GET", "/console")
            messages = json.loads(raw)["messages"]
            self.assertEqual((len(messages), messages[0]["message"], messages[-1]["message"]), (500, "m2", "m501"))
            self.assertTrue(raw.startswith(b'{"messages":[{"level":"log","message":"m2","ts":2}'), raw[:60])
            self.assertEqual(app.call("DELETE", "/console"), (200, {"ok": True}))
            self.assertEqual(app.call("POST", "/console", b""), (200, {"ok": True}))
            self.assertEqual(app.call("GET", "/console"), (200, {"messages": [None]}))
        finally:
            app.shutdown()

    def test_eval_channel_only_with_dev(self):
        for args, env in [(["--dev"], {}), ([], {"ORVANE_MOUSER_DEV": "true"})]:
            with self.subTest(args=args, env=env):
                app = App(NO_TAB + ["--api", closed_port_url(), *args], env=harness.clean_env(**env))
                try:
                    self.assertEqual(app.call("GET", "/state")[1]["dev"], True)
                    self.assertEqual(app.call("POST", "/eval", {"code": ""}), (400, {"error": "code is required"}))
                    status, submitted = app.call("POST", "/eval", {"code": "return document.title"})
                    eval_id = submitted["id"]
                    self.assertRegex(eval_id, r"^ev[1-9][0-9]{18}$")
                    self.assertEqual(app.call("GET", f"/eval/{eval_id}"), (200, {"done": False}))
                    self.assertEqual(app.call("GET", "/eval/pending"),
                                     (200, {"code": "return document.title", "id": eval_id}))
                    self.assertEqual(app.call("GET", "/eval/pending"), (200, {}))
                    self.assertEqual(app.call("POST", f"/eval/{eval_id}/result", {"result": {"t": "DigiKey"}}),
                                     (200, {"ok": True}))
                    for _ in range(2):
                        self.assertEqual(app.call("GET", f"/eval/{eval_id}"),
                                         (200, {"done": True, "result": {"t": "DigiKey"}}))
                finally:
                    app.shutdown()

        app = App(NO_TAB + ["--api", closed_port_url()], env=harness.clean_env(ORVANE_MOUSER_DEV="false"))
        try:
            self.assertEqual(app.call("GET", "/state")[1]["dev"], False)
            for method, path in [("POST", "/eval"), ("GET", "/eval/pending"), ("GET", "/eval/ev1"),
                                 ("POST", "/eval/ev1/result")]:
                self.assertEqual(app.call(method, path, {"code": "1"}),
                                 (404, {"error": f"unknown endpoint: {method} {path}"}))
        finally:
            app.shutdown()


class Origins(unittest.TestCase):
    def test_cross_origin_requests_are_refused_and_change_nothing(self):
        proxy = "https://{{port}}-ws.example.dev/proxy/{{port}}/"
        app = App(NO_TAB + ["--dev", "--api", closed_port_url()], env=harness.clean_env(VSCODE_PROXY_URI=proxy))
        own = [f"http://127.0.0.1:{app.port}", f"http://localhost:{app.port}", f"https://{app.port}-ws.example.dev"]
        try:
            for origin in ["http://evil.example", "null", f"http://127.0.0.1:{app.port + 1}"]:
                for path, body in [("/shutdown", None), ("/console", {"m": 1}), ("/eval", {"code": "steal()"})]:
                    status, reply = app.call("POST", path, body, headers={"Origin": origin})
                    self.assertEqual((status, reply), (403, {"error": "cross-origin request refused"}), (origin, path))
            self.assertEqual(app.call("GET", "/console"), (200, {"messages": []}))
            self.assertEqual(app.call("GET", "/eval/pending"), (200, {}))

            for headers in [{"Origin": o} for o in own] + [{}]:
                self.assertEqual(app.call("POST", "/console", {"from": headers.get("Origin")}, headers=headers)[0], 200)
                status, submitted = app.call("POST", "/eval", {"code": "1"}, headers=headers)
                self.assertEqual(status, 200, headers)
            self.assertEqual(len(app.call("GET", "/console")[1]["messages"]), len(own) + 1)
        finally:
            status, reply, code = app.shutdown(headers={"Origin": own[0]})
        self.assertEqual((status, reply, code), (200, {"ok": True, "shutdown": True}, 0))

    def test_other_host_names_and_cross_site_requests_are_refused(self):
        proxy = "https://{{port}}-ws.example.dev/proxy/{{port}}/"
        app = App(NO_TAB + ["--dev", "--api", closed_port_url()], env=harness.clean_env(VSCODE_PROXY_URI=proxy))
        try:
            status, submitted = app.call("POST", "/eval", {"code": "return 1"})
            self.assertEqual(status, 200)
            host_refused = (403, {"error": "host not allowed"})
            cross_site_refused = (403, {"error": "cross-site request refused"})
            # A page on a name that resolves to 127.0.0.1 (DNS rebinding) reads nothing.
            for host in ["evil.example:%d" % app.port, "127.0.0.1", "localhost:%d" % (app.port + 1),
                         "%d-ws.example.dev:%d" % (app.port, app.port)]:
                for path in ["/state", "/console", "/eval/pending", "/eval/" + submitted["id"], "/"]:
                    self.assertEqual(app.call("GET", path, headers={"Host": host}), host_refused, (host, path))
            # A page on another site cannot take the pending eval with a no-cors GET, which carries no Origin.
            for path in ["/eval/pending", "/state", "/console", "/index.html"]:
                self.assertEqual(app.call("GET", path, headers={"Sec-Fetch-Site": "cross-site"}), cross_site_refused,
                                 path)
            self.assertEqual(app.call("POST", "/search", {"keyword": "x"}, headers={"Sec-Fetch-Site": "cross-site"}),
                             cross_site_refused)
            # Nor can a page on another port of this host (another local dev server), which is same-site.
            for path in ["/eval/pending", "/state", "/console"]:
                self.assertEqual(app.call("GET", path, headers={"Sec-Fetch-Site": "same-site"}),
                                 (403, {"error": "same-site request refused"}), path)
            # A link from another site still opens the page and its icon.
            for path in ["/", "/favicon.svg"]:
                status, headers, _ = app.request("GET", path, headers={"Sec-Fetch-Site": "cross-site"})
                self.assertEqual(status, 200, path)
            # Without a Host header at all (HTTP/1.0) nothing is answered either.
            with socket.create_connection(("127.0.0.1", app.port), timeout=30) as s:
                s.sendall(b"GET /state HTTP/1.0\r\n\r\n")
                head, body = read_answer(s)
            self.assertIn(b" 403 ", head.split(b"\r\n")[0])
            self.assertEqual(json.loads(body), {"error": "host not allowed"})

            # The app's own names, and the proxy's host, work; the eval is still there for the page.
            for host in ["127.0.0.1:%d" % app.port, "localhost:%d" % app.port, "LOCALHOST:%d" % app.port,
                         "%d-ws.example.dev" % app.port]:
                self.assertEqual(app.call("GET", "/console", headers={"Host": host}), (200, {"messages": []}), host)
            status, pending = app.call("GET", "/eval/pending", headers={"Sec-Fetch-Site": "same-origin"})
            self.assertEqual((status, pending.get("id"), pending.get("code")), (200, submitted["id"], "return 1"))
        finally:
            status, reply, code = app.shutdown()
        self.assertEqual((status, code), (200, 0))

    def test_listens_on_loopback_only(self):
        app = App(NO_TAB + ["--api", closed_port_url()])
        try:
            with open("/proc/net/tcp") as f:
                rows = [line.split() for line in f.readlines()[1:]]
            # local address as hex "ADDR:PORT"; state 0A is LISTEN
            listening = [r[1] for r in rows if r[3] == "0A" and int(r[1].split(":")[1], 16) == app.port]
            self.assertEqual(listening, [f"0100007F:{app.port:04X}"])
        finally:
            app.shutdown()


class BadInput(unittest.TestCase):
    def test_bad_bodies_get_400_or_413_and_the_app_keeps_serving(self):
        app = App(NO_TAB + ["--dev", "--api", closed_port_url()])
        deep = b"[" * 100000 + b"]" * 100000
        try:
            cases = [
                ("/search", b"{not json", 400, "parse JSON: "),
                ("/search", b'{"keyword":"\xff\xfe"}', 400, "read body: "),
                ("/console", deep, 400, "parse JSON: nesting deeper than"),
                ("/eval", b'{"code":' + b"[" * 5000, 400, "parse JSON: "),
                ("/eval/x/result", b"\xc3\x28", 400, "read body: "),
            ]
            for path, body, status, prefix in cases:
                with self.subTest(path=path, prefix=prefix):
                    got, reply = app.call("POST", path, body)
                    self.assertEqual(got, status)
                    self.assertTrue(reply["error"].startswith(prefix), reply)
            self.assertEqual(app.call("GET", "/console"), (200, {"messages": []}))
            self.assertEqual(app.call("GET", "/eval/x"), (200, {"done": False}))

            # A declared length past the cap is refused before any of the body is sent.
            with socket.create_connection(("127.0.0.1", app.port), timeout=30) as s:
                s.sendall(b"POST /part HTTP/1.1\r\nHost: x\r\nContent-Length: 2097152\r\n\r\n")
                head, body = read_answer(s)
                self.assertTrue(head.startswith(b"HTTP/1.1 413 "), head)
                self.assertIn(b"Content-Type: application/json", head)
                self.assertEqual(json.loads(body), {"error": "request body too large"})

            # A chunked body that grows past the cap, and a client that vanishes mid-body.
            conn = http.client.HTTPConnection("127.0.0.1", app.port, timeout=30)
            conn.request("POST", "/console", body=iter([b"[" + b"1," * 400000] * 3 + [b"1]"]),
                         encode_chunked=True, headers={"Transfer-Encoding": "chunked"})
            self.assertEqual(conn.getresponse().status, 413)
            conn.close()
            with socket.create_connection(("127.0.0.1", app.port)) as s:
                s.sendall(b"POST /console HTTP/1.1\r\nHost: x\r\nContent-Length: 1000\r\n\r\n{\"partial\":")
            self.assertEqual(app.call("GET", "/console"), (200, {"messages": []}))
        finally:
            status, reply, code = app.shutdown()
        self.assertEqual(code, 0)


class StartUp(unittest.TestCase):
    def test_empty_api_means_the_default_backend(self):
        app = App(NO_TAB + ["--api", ""], env=harness.clean_env(DIGIKEY_API="http://ignored:1"))
        try:
            self.assertEqual(app.call("GET", "/state")[1]["backend"], "http://127.0.0.1:8777")
        finally:
            app.shutdown()

    def test_second_app_on_the_same_port_fails_to_bind(self):
        app = App(NO_TAB + ["--api", closed_port_url()])
        try:
            second = harness.run(["app", "--no-tab", "--port", str(app.port)])
            out, err = second.stdout.decode(), second.stderr.decode()
            self.assertEqual(second.returncode, 1)
            self.assertEqual(out, f"OK: DigiKey app starting on port {app.port} (backend: http://127.0.0.1:8777)\n")
            self.assertTrue(err.startswith(f"ERROR: bind 127.0.0.1:{app.port}: "), err)
        finally:
            app.shutdown()

    def test_port_zero_reports_the_port_actually_bound(self):
        app = App(NO_TAB + ["--api", closed_port_url()])
        try:
            self.assertNotEqual(app.port, 0)
            self.assertEqual(app.head, f"OK: DigiKey app starting on port {app.port} (backend: {closed_port_url()})\n")
        finally:
            status, _, code = app.shutdown()
        self.assertEqual((status, code), (200, 0))


if __name__ == "__main__":
    unittest.main()
