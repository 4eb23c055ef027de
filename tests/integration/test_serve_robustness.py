"""The backend service under misuse: idle and slow clients, oversized and hostile bodies."""
import json
import resource
import select
import socket
import threading
import time
import unittest

import harness
import test_serve_api
from digikey_standin import DigiKeyStandin
from test_bom import product, variation

JSON_HEADERS = test_serve_api.JSON_HEADERS
MIB = 1024 * 1024
# A 2 MiB BOM however JSON escapes it (up to six bytes a character), and the other members.
BOM_BODY_CAP = 6 * 2 * MIB + 64 * 1024


def read_until_closed(sock):
    """All the peer sends until it closes (or resets, or goes quiet past the socket's timeout)."""
    reply = b""
    try:
        while chunk := sock.recv(65536):
            reply += chunk
    except (ConnectionResetError, socket.timeout):
        pass
    return reply


def send_then_read(port, head, body=b"", timeout=30):
    """Sends a request whose body the service may refuse halfway; returns what came back."""
    with socket.create_connection(("127.0.0.1", port), timeout=timeout) as s:
        try:
            s.sendall(head + body)
        except (BrokenPipeError, ConnectionResetError):
            pass
        return read_until_closed(s)


def status_and_body(reply):
    head, _, body = reply.partition(b"\r\n\r\n")
    return int(head.split(b" ", 2)[1]), head.decode("latin-1"), body


def chunked(data, size=64 * 1024):
    out = b""
    for i in range(0, len(data), size):
        piece = data[i:i + size]
        out += b"%x\r\n" % len(piece) + piece + b"\r\n"
    return out + b"0\r\n\r\n"


def raise_descriptor_limit(wanted):
    """Lets this process (and the service it starts) hold `wanted` sockets, as far as the hard limit allows."""
    soft, hard = resource.getrlimit(resource.RLIMIT_NOFILE)
    if soft != resource.RLIM_INFINITY and soft < wanted:
        resource.setrlimit(resource.RLIMIT_NOFILE, (wanted if hard == resource.RLIM_INFINITY else min(wanted, hard), hard))


def hung_up(sock):
    """True when the peer has closed the connection (without answering)."""
    if not select.select([sock], [], [], 0)[0]:
        return False
    try:
        return sock.recv(1) == b""
    except OSError:
        return True


class Misuse(unittest.TestCase):
    def setUp(self):
        self.serve = test_serve_api.Serve()

    def tearDown(self):
        alive = self.serve.proc.poll() is None
        _, err = self.serve.stop()
        self.assertTrue(alive, err)
        self.assertNotIn("Sanitizer", err)
        self.assertNotIn("runtime error", err)

    def assert_still_serving(self, source=None):
        status, _, data = self.serve.request("POST", "/", b'{"action":"health"}', timeout=20, source=source)
        self.assertEqual(status, 500)
        self.assertEqual(json.loads(data)["cache_max"], 200)

    def test_dribbling_connections_from_one_address_leave_room_for_others(self):
        raise_descriptor_limit(2048)
        # A head that never ends, sent a byte at a time.
        head = b"GET /health HTTP/1.1\r\nHost: x\r\nX-Pad: " + b"p" * 1000
        dribblers = []
        try:
            for _ in range(600):
                s = socket.create_connection(("127.0.0.1", self.serve.port), timeout=10)
                try:
                    s.send(head[:1])
                except OSError:
                    pass
                dribblers.append(s)
            self.assert_still_serving(source="127.0.0.2")
            time.sleep(0.5)
            held = [s for s in dribblers if not hung_up(s)]
            self.assertGreater(len(held), 0, "the address gets some connections")
            self.assertLessEqual(len(held), 64, "and no more than its cap")

            # Each held head has ten seconds from its first byte, however it keeps dribbling.
            sent = 1
            deadline = time.monotonic() + 60
            while held and time.monotonic() < deadline:
                time.sleep(1)
                for s in held:
                    try:
                        s.send(head[sent:sent + 1])
                    except OSError:
                        pass
                sent += 1
                held = [s for s in held if not hung_up(s)]
            self.assertEqual(held, [], f"still open after {sent} bytes a second apart")
        finally:
            for s in dribblers:
                s.close()
        self.assert_still_serving()

    def test_an_endless_chunked_upload_is_refused_and_cut_off(self):
        with socket.create_connection(("127.0.0.1", self.serve.port), timeout=30) as s:
            s.sendall(b"POST / HTTP/1.1\r\nHost: x\r\nTransfer-Encoding: chunked\r\n\r\n")
            outcome = []

            def send_forever():
                chunk = b"10000\r\n" + b"x" * 0x10000 + b"\r\n"
                give_up = time.monotonic() + 60
                try:
                    while time.monotonic() < give_up:
                        s.sendall(chunk)
                    outcome.append("still reading after a minute")
                except OSError:
                    outcome.append("cut off")

            sender = threading.Thread(target=send_forever)
            sender.start()
            reply = read_until_closed(s)
            sender.join()
        status, head, data = status_and_body(reply)
        self.assertEqual(status, 413)
        self.assertEqual(head.count("HTTP/1.1"), 1)
        self.assertEqual(json.loads(data), {"error": "request body too large"})
        for name, value in JSON_HEADERS:
            self.assertIn(f"\r\n{name}: {value}\r\n", head)
        self.assertEqual(outcome, ["cut off"])
        self.assert_still_serving()

    def test_ambiguous_framing_gets_one_400_before_any_route(self):
        cases = [
            ("Content-Length and Transfer-Encoding",
             b"POST / HTTP/1.1\r\nHost: x\r\nContent-Length: 4\r\nTransfer-Encoding: chunked\r\nConnection: close\r\n\r\n"
             b"2\r\n{}\r\n0\r\n\r\n", "both Content-Length and Transfer-Encoding given"),
            ("HTTP/1.1 without Host", b"GET /health HTTP/1.1\r\nConnection: close\r\n\r\n", "Host header missing"),
            ("Content-Length that is no number",
             b"POST / HTTP/1.1\r\nHost: x\r\nContent-Length: 2x\r\nConnection: close\r\n\r\n{}", "invalid Content-Length"),
        ]
        for name, raw, message in cases:
            with self.subTest(name):
                status, head, data = status_and_body(self.serve.raw(raw))
                self.assertEqual(status, 400)
                self.assertEqual(head.count("HTTP/1.1"), 1, head)
                self.assertEqual(json.loads(data), {"error": message})
                for name_, value in JSON_HEADERS:
                    self.assertIn(f"\r\n{name_}: {value}\r\n", head)
        self.assert_still_serving()

    def test_idle_and_half_sent_connections_do_not_block_others(self):
        held = []
        try:
            for i in range(100):
                # From two other addresses, each under the per-address cap.
                s = socket.create_connection(("127.0.0.1", self.serve.port), timeout=10,
                                             source_address=(f"127.0.0.{2 + i % 2}", 0))
                if i % 2:
                    s.sendall(b"GET /health HTTP/1.1\r\nHo")  # headers never finished
                held.append(s)
            slow = socket.create_connection(("127.0.0.1", self.serve.port), timeout=10)
            held.append(slow)
            body = b'{"action":   "health"}'
            slow.sendall(b"POST / HTTP/1.1\r\nHost: x\r\nContent-Length: %d\r\n\r\n" % len(body) + body[:10])
            for _ in range(3):
                time.sleep(0.2)
                slow.sendall(b" ")
                self.assert_still_serving()
            slow.sendall(body[13:])
            reply = b""
            while b'"version"' not in reply:
                chunk = slow.recv(65536)
                self.assertTrue(chunk, reply)
                reply += chunk
            self.assertEqual(status_and_body(reply)[0], 500)
        finally:
            for s in held:
                s.close()
        self.assert_still_serving()

    def test_bodies_over_the_cap_get_413(self):
        # The server takes a 2 MiB BOM however escaped; any action but "bom" is refused over 1 MiB.
        big = b'{"action":"health","pad":"' + b"x" * BOM_BODY_CAP + b'"}'
        action = b'{"action":"health","pad":"' + b"x" * (2 * MIB) + b'"}'
        cases = [
            ("declared length", b"POST / HTTP/1.1\r\nHost: x\r\nContent-Length: %d\r\n\r\n" % len(big), big),
            ("declared, waiting for 100-continue",
             b"POST / HTTP/1.1\r\nHost: x\r\nContent-Length: %d\r\nExpect: 100-continue\r\n\r\n" % len(big), b""),
            ("chunked", b"POST / HTTP/1.1\r\nHost: x\r\nTransfer-Encoding: chunked\r\nConnection: close\r\n\r\n", chunked(big)),
            ("any path", b"PUT /nowhere HTTP/1.1\r\nHost: x\r\nContent-Length: %d\r\n\r\n" % (BOM_BODY_CAP + 1), b""),
            ("an action other than bom", b"POST / HTTP/1.1\r\nHost: x\r\nContent-Length: %d\r\n\r\n" % len(action),
             action),
        ]
        for name, head, body in cases:
            with self.subTest(name):
                reply = send_then_read(self.serve.port, head, body)
                status, head_text, data = status_and_body(reply)
                self.assertEqual(status, 413)
                self.assertNotIn("100 Continue", head_text)
                self.assertEqual(json.loads(data), {"error": "request body too large"})
                for name_, value in JSON_HEADERS:
                    self.assertIn(f"\r\n{name_}: {value}\r\n", head_text)
                self.assert_still_serving()

    def test_hostile_bodies_get_a_clear_400(self):
        cases = [
            ("not UTF-8", b'{"action":"health","x":"\xc3\x28"}', "read body"),
            ("overlong UTF-8", b'{"action":"\xc0\xafhealth"}', "read body"),
            ("100000 nested arrays", b"[" * 100000 + b"]" * 100000, "invalid JSON: nested too deeply"),
            ("100000 nested objects", b'{"a":' * 100000 + b"1" + b"}" * 100000, "invalid JSON: nested too deeply"),
            ("unbalanced nesting", b"[" * 300000, "invalid JSON: nested too deeply"),
            ("brackets inside strings do not count, the echo is cut", b'{"action":"' + b"[" * 100000 + b'"}',
             "unknown action: '" + "[" * 2048 + "\u2026'. Try: search, part, health"),
            ("a number too big for any type", b'{"action":"search","keyword":"k","limit":1e999}', "invalid JSON"),
            ("nearly a mebibyte of keyword", b'{"action":"search","keyword":"' + b"k" * (MIB - 64) + b'"}',
             "keyword too long"),
            ("valid JSON, then a NUL byte", b'{"action":"health"}\x00', "invalid JSON"),
            ("valid JSON, then a NUL byte and more", b'{"action":"health"}\x00{"x":1}', "invalid JSON"),
        ]
        for name, body, message in cases:
            with self.subTest(name):
                status, headers, data = self.serve.request("POST", "/", body)
                self.assertEqual(status, 400)
                self.assertEqual(json.loads(data), {"error": message})
                self.assertEqual(test_serve_api.program_headers(headers), JSON_HEADERS)
        self.assert_still_serving()


def parts(prefix, count, pad=0):
    """`count` products whose part numbers start with `prefix` (and carry `pad` more characters)."""
    mpns = [f"{prefix}-{i:04d}" + "X" * pad for i in range(count)]
    return mpns, [product(m, "Acme", "RES 10K", "Active", 8,
                          [variation(f"{m[:40]}-CT-ND", "Cut Tape (CT)", [(1, 0.1)], 100000)]) for m in mpns]


def bom_request(mpns, ndjson=False, source="127.0.0.1", jobs=2, rcvbuf=None, timeout=60):
    """A socket that has sent a BOM action pricing one line per part number, from `source`."""
    csv = "Ref,Qty,MPN\n" + "".join(f"R{i},1,{m}\n" for i, m in enumerate(mpns))
    body = json.dumps({"action": "bom", "csv": csv, "boards": 1, "jobs": jobs}).encode()
    s = socket.socket()
    if rcvbuf:
        s.setsockopt(socket.SOL_SOCKET, socket.SO_RCVBUF, rcvbuf)
    s.settimeout(timeout)
    s.bind((source, 0))
    return s, body, ndjson


def send_bom(port, request):
    s, body, ndjson = request
    s.connect(("127.0.0.1", port))
    accept = b"Accept: application/x-ndjson\r\n" if ndjson else b""
    s.sendall(b"POST / HTTP/1.1\r\nHost: x\r\nConnection: close\r\n" + accept +
              b"Content-Length: %d\r\n\r\n" % len(body) + body)
    return s


def ndjson_rows(reply):
    """The JSON rows of a chunked NDJSON answer read whole."""
    head, _, rest = reply.partition(b"\r\n\r\n")
    data = b""
    while rest:
        size, _, rest = rest.partition(b"\r\n")
        if int(size, 16) == 0:
            break
        data, rest = data + rest[:int(size, 16)], rest[int(size, 16) + 2:]
    return int(head.split(b" ", 2)[1]), [json.loads(line) for line in data.decode().splitlines()]


def wait_until(condition, timeout=30):
    deadline = time.monotonic() + timeout
    while not condition():
        if time.monotonic() > deadline:
            raise TimeoutError("condition not met")
        time.sleep(0.05)


class BomClients(unittest.TestCase):
    """BOMs whose clients go away, wait their turn, or do not read."""

    def setUp(self):
        self.standin = DigiKeyStandin().start()
        self.addCleanup(self.standin.stop)
        self.catalogue = []

    def serve_with(self, *groups):
        for _, products in groups:
            self.catalogue += products
        self.standin.set_products(self.catalogue)
        self.serve = test_serve_api.Serve(env=test_serve_api.digikey_env(self.standin))

    def tearDown(self):
        alive = self.serve.proc.poll() is None
        _, err = self.serve.stop()
        self.assertTrue(alive, err)
        self.assertNotIn("Sanitizer", err)
        self.assertNotIn("runtime error", err)

    def asked(self, prefix):
        """Product look-ups DigiKey was asked for part numbers starting with `prefix`."""
        return len([r for r in self.standin.requests("details") if f"/search/{prefix}-" in r["path"]])

    def test_a_bom_whose_client_has_gone_stops_looking_parts_up(self):
        groups = {"JSON": parts("GONEJ", 40), "NDJSON": parts("GONEN", 40)}
        self.serve_with(*groups.values())
        self.standin.set_fault("details", delay=1)
        for kind, (mpns, _) in groups.items():
            with self.subTest(kind):
                prefix = mpns[0].split("-")[0]
                s = send_bom(self.serve.port, bom_request(mpns, ndjson=kind == "NDJSON"))
                wait_until(lambda: self.asked(prefix) >= 2)
                s.close()
                time.sleep(4)  # the look-ups under way when it went finish; no more begin
                asked = self.asked(prefix)
                time.sleep(2)
                self.assertEqual(self.asked(prefix), asked)
                self.assertLess(asked, len(mpns) // 2)

    def test_a_waiting_bom_is_told_its_place_and_never_starts_once_its_client_has_gone(self):
        slow = [parts(f"SLOW{i}", 3) for i in range(2)]
        queued_json, queued_ndjson, later = parts("QJSON", 3), parts("QNDJSON", 3), parts("LATER", 1)
        self.serve_with(*slow, queued_json, queued_ndjson, later)
        self.standin.set_fault("details", delay=1)
        # Two BOMs from two addresses take both drivers, each for about three seconds.
        running = [send_bom(self.serve.port, bom_request(mpns, source=f"127.0.0.{2 + i}", jobs=1))
                   for i, (mpns, _) in enumerate(slow)]
        wait_until(lambda: self.asked("SLOW0") and self.asked("SLOW1"))
        waiting_json = send_bom(self.serve.port, bom_request(queued_json[0], source="127.0.0.4"))
        time.sleep(0.5)
        waiting_ndjson = send_bom(self.serve.port, bom_request(queued_ndjson[0], ndjson=True, source="127.0.0.5"))
        head = b""
        while b"}\n" not in head:
            head += waiting_ndjson.recv(4096)
        self.assertTrue(head.startswith(b"HTTP/1.1 200 "), head)
        # Two running and the JSON one ahead of it.
        self.assertIn(b'\r\n{"queued":3}\n', head)
        waiting_json.close()
        waiting_ndjson.close()
        for s in running:
            status, _, data = status_and_body(read_until_closed(s))
            s.close()
            self.assertEqual((status, json.loads(data)["totals"]["priced"]), (200, 3))
        time.sleep(1)
        self.assertEqual((self.asked("QJSON"), self.asked("QNDJSON")), (0, 0))
        # The drivers are free again.
        reply = read_until_closed(send_bom(self.serve.port, bom_request(later[0], source="127.0.0.4")))
        status, _, data = status_and_body(reply)
        self.assertEqual((status, json.loads(data)["totals"]["priced"]), (200, 1))

    def test_clients_that_do_not_read_hold_no_driver(self):
        big, other = parts("BIG", 1900, pad=1000), parts("ONE", 1)
        self.serve_with(big, other)
        # Each answer (about 5 MB) is more than the socket buffers hold: a producer that waited for its
        # client would wait here.
        stalled = [send_bom(self.serve.port, bom_request(big[0], ndjson=True, source=f"127.0.0.{2 + i}", jobs=8,
                                                        rcvbuf=4096)) for i in range(2)]
        wait_until(lambda: self.asked("BIG") > 0, timeout=120)
        settled = -1
        while settled != self.asked("BIG"):
            settled = self.asked("BIG")
            time.sleep(1)
        # Their pricing is over, done or cut short with their exchange, though they never read. Drivers they
        # held until the idle timeout (30 s) would keep this one-line BOM past its limit.
        s = send_bom(self.serve.port, bom_request(other[0], ndjson=True, source="127.0.0.4", timeout=15))
        reply = read_until_closed(s)
        s.close()
        self.assertIn(b'"totals"', reply, "the one-line BOM was not answered")
        status, rows = ndjson_rows(reply)
        self.assertEqual(status, 200)
        self.assertEqual(rows[-1]["totals"]["priced"], 1)
        for s in stalled:
            s.close()


class ConnectionsPerAddressSetting(unittest.TestCase):
    def test_the_setting_caps_each_address(self):
        serve = test_serve_api.Serve(env=harness.clean_env(ORVANE_MAX_CONN_PER_IP="2"))
        held = []
        try:
            for _ in range(2):
                s = socket.create_connection(("127.0.0.1", serve.port), timeout=20)
                s.sendall(b"GET /health HTTP/1.1\r\nHost: x\r\n\r\n")
                self.assertTrue(s.recv(65536).startswith(b"HTTP/1.1 500"))  # accepted and kept alive
                held.append(s)
            for source, answered in [("127.0.0.1", False), ("127.0.0.2", True)]:
                with self.subTest(source=source):
                    with socket.create_connection(("127.0.0.1", serve.port), timeout=20,
                                                  source_address=(source, 0)) as s:
                        s.sendall(b"GET /health HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n")
                        self.assertEqual(read_until_closed(s).startswith(b"HTTP/1.1 500"), answered)
        finally:
            for s in held:
                s.close()
            alive = serve.proc.poll() is None
            _, err = serve.stop()
        self.assertTrue(alive, err)

    def test_a_bad_value_stops_start_up(self):
        for value in ["0", "513", "abc", "-1", " 64", "64x", "99999999999"]:
            with self.subTest(value=value):
                result = harness.run(["serve", "--port", "0"], env=harness.clean_env(ORVANE_MAX_CONN_PER_IP=value))
                self.assertEqual(result.returncode, 1)
                self.assertEqual(result.stderr.decode(),
                                 f"ERROR: ORVANE_MAX_CONN_PER_IP must be a whole number from 1 to 512 (got '{value}')\n")
                self.assertEqual(result.stdout, b"")


if __name__ == "__main__":
    unittest.main()
