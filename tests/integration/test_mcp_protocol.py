"""The MCP server's answers to what a well-behaved client never sends: raw lines on the standard
input of `mcp`, raw POSTs to serve's /mcp. (The SDK's own tests are in tests/browser/mcp.test.mjs.)"""
import json
import os
import select
import socket
import subprocess
import threading
import time
import unittest

import harness
from fake_backend import FakeBackend
from digikey_standin import DigiKeyStandin
from test_bom import CATALOGUE
from test_serve_api import Serve, digikey_env

INITIALIZE = {"jsonrpc": "2.0", "id": 0, "method": "initialize",
              "params": {"protocolVersion": "2025-11-25", "capabilities": {},
                         "clientInfo": {"name": "raw", "version": "1"}}}


def line(message):
    return (json.dumps(message) + "\n").encode()


class McpProcess:
    """`mcp` on pipes, leaks checked, its output read one line at a time."""

    def __init__(self, api):
        self.proc = subprocess.Popen([harness.BIN, "mcp", "--api", api], env=harness.leak_checked(harness.clean_env()),
                                     stdin=subprocess.PIPE, stdout=subprocess.PIPE, stderr=subprocess.PIPE, bufsize=0)
        self.buffer = b""

    def send(self, data):
        self.proc.stdin.write(data)

    def next(self, timeout=30):
        while b"\n" not in self.buffer:
            ready, _, _ = select.select([self.proc.stdout], [], [], timeout)
            if not ready:
                raise AssertionError("no answer from mcp")
            chunk = os.read(self.proc.stdout.fileno(), 65536)
            if not chunk:
                raise AssertionError(f"mcp ended its output: {self.buffer!r}")
            self.buffer += chunk
        text, self.buffer = self.buffer.split(b"\n", 1)
        return json.loads(text)

    def peak_memory_kib(self):
        with open(f"/proc/{self.proc.pid}/status") as status:
            for row in status:
                if row.startswith("VmHWM:"):
                    return int(row.split()[1])
        raise AssertionError("no VmHWM")

    def finish(self):
        out, err = self.proc.communicate(timeout=60)  # closes its standard input first
        return self.proc.returncode, self.buffer + out, err.decode()


class Stdio(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.serve = Serve(["--demo"])
        cls.api = f"http://127.0.0.1:{cls.serve.port}"

    @classmethod
    def tearDownClass(cls):
        cls.serve.stop()

    def setUp(self):
        self.mcp = McpProcess(self.api)
        self.addCleanup(self.end)

    def end(self):
        if self.mcp.proc.returncode is None:
            self.mcp.proc.kill()
            self.mcp.proc.communicate()

    def test_every_fault_gets_its_error_and_the_server_goes_on(self):
        cases = [
            # Before initialize, only ping is answered.
            (line({"jsonrpc": "2.0", "id": 1, "method": "tools/list"}), -32600, 1, "not initialized"),
            (line({"jsonrpc": "2.0", "id": 2, "method": "ping"}), None, 2, None),
            (line(INITIALIZE), None, 0, None),
            (b"{not json\n", -32700, None, "Parse error"),
            (b"\xff\xfe{}\n", -32700, None, "UTF-8"),
            (line([{"jsonrpc": "2.0", "id": 3, "method": "ping"}]), -32600, None,
             "batches are taken only under protocol version 2025-03-26"),
            (b"[]\n", -32600, None, "an empty batch"),
            (line({"jsonrpc": "2.0", "id": 4.5, "method": "ping"}), -32600, None, "must be a string or an integer"),
            (line({"jsonrpc": "2.0", "id": 4, "method": "sampling/createMessage"}), -32601, 4, "Method not found"),
            (line({"jsonrpc": "2.0", "id": 5, "method": "tools/call", "params": "search_parts"}), -32602, 5,
             "must be an object"),
            (line({"jsonrpc": "2.0", "id": 6, "method": "tools/call", "params": {"name": "x", "arguments": {}}}),
             -32602, 6, "Unknown tool: 'x'"),
            (line({"jsonrpc": "2.0", "id": 7, "method": "initialize", "params": INITIALIZE["params"]}), -32600, 7,
             "already answered"),
            (line({"jsonrpc": "2.0", "id": 8, "method": "tools/call",
                   "params": {"name": "search_parts", "arguments": {"keyword": "lm358"}}}), None, 8, None),
        ]
        for data, code, id_, says in cases:
            with self.subTest(data=data[:80]):
                self.mcp.send(data)
                answer = self.mcp.next()
                self.assertEqual(answer["jsonrpc"], "2.0")
                self.assertEqual(answer["id"], id_)
                if code is None:
                    self.assertIn("result", answer)
                else:
                    self.assertEqual(answer["error"]["code"], code)
                    self.assertIn(says, answer["error"]["message"])
        self.assertEqual(answer["result"]["structuredContent"]["query"], "lm358")
        status, rest, err = self.mcp.finish()
        self.assertEqual((status, rest), (0, b""))
        self.assertEqual(err, f"orvane-digikey mcp: answering through the backend at {self.api}\n")

    def test_an_oversized_message_is_refused_without_being_kept(self):
        self.mcp.send(line(INITIALIZE))
        self.mcp.next()
        before = self.mcp.peak_memory_kib()
        block = b"x" * (1 << 20)
        self.mcp.send(b'{"jsonrpc":"2.0","id":1,"method":"ping","params":{"pad":"')
        for _ in range(64):
            self.mcp.send(block)
        self.mcp.send(b'"}}\n' + line({"jsonrpc": "2.0", "id": 2, "method": "ping"}))
        self.assertEqual(self.mcp.next(), {"jsonrpc": "2.0", "id": None,
                                           "error": {"code": -32600,
                                                     "message": "Invalid Request: message over 4 MiB refused"}})
        self.assertEqual(self.mcp.next(), {"jsonrpc": "2.0", "id": 2, "result": {}})
        # 64 MiB went through; at most one message's worth was ever held.
        self.assertLess(self.mcp.peak_memory_kib() - before, 24 * 1024)
        status, rest, err = self.mcp.finish()
        self.assertEqual((status, rest), (0, b""))
        self.assertNotIn("LeakSanitizer", err)


    def test_batches_under_2025_03_26_and_ids_echoed_as_written(self):
        init = dict(INITIALIZE, params=dict(INITIALIZE["params"], protocolVersion="2025-03-26"))
        self.mcp.send(line(init))
        self.assertEqual(self.mcp.next()["result"]["protocolVersion"], "2025-03-26")
        self.mcp.send(line([{"jsonrpc": "2.0", "id": "a", "method": "ping"},
                            {"jsonrpc": "2.0", "method": "notifications/initialized"},
                            {"jsonrpc": "2.0", "id": 2, "method": "tools/call",
                             "params": {"name": "get_part", "arguments": {"part_number": "LM358DR2G"}}}]))
        replies = self.mcp.next()
        self.assertEqual([r["id"] for r in replies], ["a", 2])
        self.assertEqual(replies[0]["result"], {})
        self.assertNotIn("isError", replies[1]["result"])
        # 2^64 comes back as the same digits, not as the nearest double.
        self.mcp.send(b'{"jsonrpc":"2.0","id":18446744073709551616,"method":"ping"}\n')
        while b"\n" not in self.mcp.buffer:
            self.mcp.buffer += os.read(self.mcp.proc.stdout.fileno(), 65536)
        raw, self.mcp.buffer = self.mcp.buffer.split(b"\n", 1)
        self.assertEqual(raw, b'{"id":18446744073709551616,"jsonrpc":"2.0","result":{}}')


def closed_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


class BackendDown(unittest.TestCase):
    def test_calls_name_the_backend_and_the_fix_and_health_says_not_ok(self):
        api = f"http://127.0.0.1:{closed_port()}"
        mcp = McpProcess(api)
        mcp.send(line(INITIALIZE))
        mcp.next()
        fix = "start `orvane-digikey serve`, or set DIGIKEY_API or --api to a running one"
        calls = [("search_parts", {"keyword": "lm358"}), ("get_part", {"part_number": "X"}),
                 ("price_bom", {"lines": [{"part": "X", "quantity": 1}]})]
        for n, (tool, arguments) in enumerate(calls):
            with self.subTest(tool=tool):
                mcp.send(line({"jsonrpc": "2.0", "id": n, "method": "tools/call",
                               "params": {"name": tool, "arguments": arguments}}))
                result = mcp.next()["result"]
                self.assertTrue(result["isError"])
                text = result["content"][0]["text"]
                self.assertTrue(text.startswith(f"the backend at {api} cannot be reached ("), text)
                self.assertTrue(text.endswith(fix), text)
        mcp.send(line({"jsonrpc": "2.0", "id": 9, "method": "tools/call",
                       "params": {"name": "backend_health", "arguments": {}}}))
        health = mcp.next()["result"]
        self.assertNotIn("isError", health)
        self.assertEqual(health["structuredContent"]["ok"], False)
        self.assertTrue(health["structuredContent"]["error"].endswith(fix), health)
        status, rest, err = mcp.finish()
        self.assertEqual((status, rest), (0, b""))
        self.assertNotIn("LeakSanitizer", err)


class ThroughABackend(unittest.TestCase):
    """What `mcp` makes of a backend's answers, against the text the one-shot commands print."""

    def call(self, backend, tool, arguments):
        mcp = McpProcess(backend.base)
        mcp.send(line(INITIALIZE))
        mcp.next()
        mcp.send(line({"jsonrpc": "2.0", "id": 1, "method": "tools/call",
                       "params": {"name": tool, "arguments": arguments}}))
        answer = mcp.next()
        status, rest, err = mcp.finish()
        self.assertEqual((status, rest), (0, b""))
        self.assertNotIn("LeakSanitizer", err)
        return answer["result"]

    def test_a_failing_backend_is_a_tool_error_worded_as_the_command_words_it(self):
        cases = [
            (400, {"error": "DigiKey rate limit reached; retry after 60 s"}),
            (500, b"<html>proxy error</html>"),
            (200, {"components": "none"}),
            (200, {"error": "\x1b]0;title\x07forged"}),
        ]
        for status, body in cases:
            with self.subTest(status=status, body=body):
                backend = FakeBackend(status=status, body=body)
                self.addCleanup(backend.close)
                result = self.call(backend, "search_parts", {"keyword": "lm358"})
                command = harness.run(["search", "lm358", "--api", backend.base])
                self.assertEqual(command.returncode, 1)
                self.assertTrue(result["isError"])
                self.assertNotIn("structuredContent", result)
                self.assertEqual(command.stderr.decode(), "ERROR: " + result["content"][0]["text"] + "\n")

    def test_price_bom_is_priced_by_the_backend(self):
        serve = Serve(["--demo"])
        self.addCleanup(serve.stop)
        backend = type("Base", (), {"base": f"http://127.0.0.1:{serve.port}"})
        result = self.call(backend, "price_bom", {"lines": [{"part": "RC0603FR-0710KL", "quantity": 2}], "boards": 10})
        self.assertNotIn("isError", result)
        document = result["structuredContent"]
        # A plainly priced line is counted, not listed, unless every line is asked for.
        self.assertEqual((document["boards"], document["totals"]["lines"], document["lines"], document["lines_omitted"]),
                         (10, 1, [], 1))
        self.assertTrue(result["content"][0]["text"].startswith("1 of 1 lines priced for 10 boards: $"), result["content"])
        whole = self.call(backend, "price_bom", {"lines": [{"part": "RC0603FR-0710KL", "quantity": 2}], "boards": 10,
                                                 "detail": "all"})["structuredContent"]
        self.assertEqual((whole["lines"][0]["need"], whole["lines"][0]["status"], whole["lines_omitted"]), (20, "priced", 0))
        bad = self.call(backend, "price_bom", {"csv": '"Ref","Qty","MPN"\n"R1","2x","X"\n', "boards": 1})
        self.assertTrue(bad["isError"])
        self.assertEqual(bad["content"][0]["text"], 'BOM:2: quantity "2x" is not a whole number; no row could be read')


class Http(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.serve = Serve(["--demo"])
        cls.host = f"127.0.0.1:{cls.serve.port}"

    @classmethod
    def tearDownClass(cls):
        cls.serve.stop()

    def post(self, body, headers=None):
        status, head, data = self.serve.request("POST", "/mcp", body, {"Content-Type": "application/json",
                                                                       **(headers or {})})
        return status, dict(head), data

    def test_refusals(self):
        ping = json.dumps({"jsonrpc": "2.0", "id": 1, "method": "ping"})
        cases = [
            (ping, {"Origin": "http://evil.example"}, 403, -32600),
            (ping, {"Origin": "http://attacker.example:%d" % self.serve.port,
                    "Host": "attacker.example:%d" % self.serve.port}, 403, -32600),
            (ping, {"MCP-Protocol-Version": "2024-01-01"}, 400, -32600),
            ("{", {}, 400, -32700),
            (json.dumps([json.loads(ping)]), {"MCP-Protocol-Version": "2025-06-18"}, 400, -32600),
            ('{"jsonrpc":"2.0","id":4.5,"method":"ping"}', {}, 400, -32600),
            (json.dumps({"jsonrpc": "2.0", "id": 2, "method": "logging/setLevel", "params": {"level": "debug"}}),
             {}, 200, -32601),
            (ping, {"Origin": f"http://{self.host}"}, 200, None),
            (ping, {"MCP-Protocol-Version": "2025-03-26"}, 200, None),
        ]
        for body, headers, status, code in cases:
            with self.subTest(body=body, headers=headers):
                got, head, data = self.post(body, headers)
                self.assertEqual(got, status)
                self.assertEqual(head.get("Content-Type"), "application/json")
                self.assertNotEqual(head.get("Access-Control-Allow-Origin"), "*")
                answer = json.loads(data)
                if code is None:
                    self.assertEqual(answer["result"], {})
                else:
                    self.assertEqual(answer["error"]["code"], code)
                    if status >= 400:
                        self.assertIsNone(answer["id"])

    def test_notifications_get_202_get_gets_405_and_large_bodies_413(self):
        status, _, data = self.post(json.dumps({"jsonrpc": "2.0", "method": "notifications/initialized"}))
        self.assertEqual((status, data), (202, b""))
        status, head, data = self.serve.request("GET", "/mcp", headers={"Accept": "text/event-stream"})
        self.assertEqual((status, dict(head).get("Allow")), (405, "POST, OPTIONS"))
        self.assertEqual((json.loads(data)["id"], json.loads(data)["error"]["code"]), (None, -32600))
        # The server's limit of a body that may carry a BOM (a 2 MiB BOM however JSON escapes it) refuses a
        # message before any of it is read.
        reply = self.serve.raw(b"POST /mcp HTTP/1.1\r\nHost: x\r\nContent-Length: %d\r\nExpect: 100-continue\r\n\r\n"
                               % (13 << 20))
        self.assertTrue(reply.startswith(b"HTTP/1.1 413 "), reply[:100])
        refusal = json.loads(reply.split(b"\r\n\r\n", 1)[1])
        self.assertEqual((refusal["id"], refusal["error"]["code"]), (None, -32600))

    def test_a_preflight_from_an_accepted_origin_allows_the_protocols_headers(self):
        origin = f"http://{self.host}"
        status, head, _ = self.serve.request("OPTIONS", "/mcp", headers={
            "Origin": origin, "Access-Control-Request-Method": "POST",
            "Access-Control-Request-Headers": "content-type,mcp-session-id,mcp-protocol-version,authorization"})
        head = dict(head)
        self.assertLess(status, 300)
        self.assertEqual(head.get("Access-Control-Allow-Origin"), origin)
        allowed = {h.strip().lower() for h in head.get("Access-Control-Allow-Headers", "").split(",")}
        self.assertLessEqual({"authorization", "content-type", "mcp-session-id", "mcp-protocol-version"}, allowed)
        status, head, _ = self.serve.request("OPTIONS", "/mcp", headers={
            "Origin": "http://evil.example", "Access-Control-Request-Method": "POST"})
        self.assertNotIn("Access-Control-Allow-Origin", dict(head))

    def test_a_search_shares_the_services_cache(self):
        call = {"jsonrpc": "2.0", "id": "s", "method": "tools/call",
                "params": {"name": "search_parts", "arguments": {"keyword": "lm358", "limit": 2}}}
        status, _, data = self.post(json.dumps(call))
        self.assertEqual(status, 200)
        answer = json.loads(data)
        _, search = self.serve.call("GET", "/search?keyword=lm358&limit=2")
        self.assertEqual(answer["result"]["structuredContent"], search)
        self.assertEqual(json.loads(answer["result"]["content"][1]["text"]), search)
        _, _, metrics = self.serve.request("GET", "/metrics")
        self.assertIn('orvane_http_requests_total{method="POST",route="/mcp",status="200"}', metrics.decode())

    def test_price_bom_with_a_progress_token_streams_its_progress_to_a_client_that_takes_events(self):
        call = {"jsonrpc": "2.0", "id": 9, "method": "tools/call",
                "params": {"name": "price_bom", "_meta": {"progressToken": "p1"},
                           "arguments": {"csv": "Ref,Qty,MPN\nU1,1,LM358DR2G\nU2,2,NE5532P\nX1,1,NO-SUCH-PART\n"}}}
        status, head, data = self.post(json.dumps(call), {"Accept": "application/json, text/event-stream"})
        self.assertEqual((status, head.get("Content-Type")), (200, "text/event-stream"))
        events = [json.loads(e.split("data: ", 1)[1]) for e in data.decode().split("\n\n") if e]
        progress = [e["params"] for e in events if e.get("method") == "notifications/progress"]
        self.assertEqual([(p["progressToken"], p["progress"], p["total"]) for p in progress],
                         [("p1", 1, 3), ("p1", 2, 3), ("p1", 3, 3)])
        self.assertEqual(events[-1]["id"], 9)
        self.assertEqual(events[-1]["result"]["structuredContent"]["totals"]["lines"], 3)
        self.assertEqual(len(events), 4)
        # A client that takes only JSON gets the answer alone.
        status, head, data = self.post(json.dumps(call), {"Accept": "application/json"})
        self.assertEqual((status, head.get("Content-Type")), (200, "application/json"))
        self.assertEqual(json.loads(data)["result"], events[-1]["result"])


class HttpSlowBom(unittest.TestCase):
    """A BOM whose look-ups take a while, against a DigiKey stand-in."""

    def setUp(self):
        self.standin = DigiKeyStandin().start()
        self.standin.set_products(CATALOGUE)
        self.serve = Serve(env=digikey_env(self.standin))

    def tearDown(self):
        self.serve.stop()
        self.standin.stop()

    def test_a_dropped_connection_does_not_stop_the_call(self):
        # More parts than look-ups run at once, so that most are still to be asked when the client goes.
        parts = [product["ManufacturerProductNumber"] for product in CATALOGUE] + [f"NO-SUCH-{n}" for n in range(12)]
        self.standin.set_fault("details", delay=0.5)
        call = {"jsonrpc": "2.0", "id": 1, "method": "tools/call",
                "params": {"name": "price_bom",
                           "arguments": {"lines": [{"part": p, "quantity": 1} for p in parts]}}}
        body = json.dumps(call).encode()
        with socket.create_connection(("127.0.0.1", self.serve.port)) as conn:
            conn.sendall(b"POST /mcp HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Type: application/json\r\n"
                         b"Content-Length: %d\r\n\r\n%s" % (len(body), body))
            time.sleep(0.3)
        # The client is gone; the look-ups go on until every part has been asked.
        deadline = time.monotonic() + 30
        while len(self.standin.requests("details")) < len(parts) and time.monotonic() < deadline:
            time.sleep(0.1)
        self.assertEqual(len(self.standin.requests("details")), len(parts))

    def test_only_a_session_the_service_issued_can_cancel(self):
        self.standin.set_fault("details", delay=0.3)
        init = dict(INITIALIZE, params=dict(INITIALIZE["params"], protocolVersion="2025-06-18"))
        _, head, _ = self.serve.request("POST", "/mcp", json.dumps(init), {"Content-Type": "application/json"})
        issued = dict(head)["Mcp-Session-Id"]
        cases = [("a made-up id", "x", "result"), ("the id initialize gave", issued, "error")]
        for name, session, answered in cases:
            with self.subTest(name):
                parts = [f"SESSION-{session}-{n}" for n in range(24)]
                call = {"jsonrpc": "2.0", "id": 1, "method": "tools/call",
                        "params": {"name": "price_bom",
                                   "arguments": {"lines": [{"part": p, "quantity": 1} for p in parts]}}}
                headers = {"Content-Type": "application/json", "Mcp-Session-Id": session}
                got = {}
                worker = threading.Thread(target=lambda: got.update(
                    answer=json.loads(self.serve.request("POST", "/mcp", json.dumps(call), headers)[2])))
                worker.start()
                time.sleep(0.5)
                cancel = {"jsonrpc": "2.0", "method": "notifications/cancelled", "params": {"requestId": 1}}
                self.assertEqual(self.serve.request("POST", "/mcp", json.dumps(cancel), headers)[0], 202)
                worker.join(60)
                self.assertIn(answered, got["answer"], got)


if __name__ == "__main__":
    unittest.main()
