"""The backend service under misuse: idle and slow clients, oversized and hostile bodies."""
import json
import socket
import time
import unittest

import harness
import test_serve_api

JSON_HEADERS = test_serve_api.JSON_HEADERS
MIB = 1024 * 1024


def send_then_read(port, head, body=b"", timeout=30):
    """Sends a request whose body the service may refuse halfway; returns what came back."""
    with socket.create_connection(("127.0.0.1", port), timeout=timeout) as s:
        try:
            s.sendall(head + body)
        except (BrokenPipeError, ConnectionResetError):
            pass
        reply = b""
        try:
            while chunk := s.recv(65536):
                reply += chunk
        except ConnectionResetError:
            pass
        return reply


def status_and_body(reply):
    head, _, body = reply.partition(b"\r\n\r\n")
    return int(head.split(b" ", 2)[1]), head.decode("latin-1"), body


def chunked(data, size=64 * 1024):
    out = b""
    for i in range(0, len(data), size):
        piece = data[i:i + size]
        out += b"%x\r\n" % len(piece) + piece + b"\r\n"
    return out + b"0\r\n\r\n"


class Misuse(unittest.TestCase):
    def setUp(self):
        self.serve = test_serve_api.Serve()

    def tearDown(self):
        alive = self.serve.proc.poll() is None
        _, err = self.serve.stop()
        self.assertTrue(alive, err)
        self.assertNotIn("Sanitizer", err)
        self.assertNotIn("runtime error", err)

    def assert_still_serving(self):
        status, body = self.serve.call("POST", "/", {"action": "health"})
        self.assertEqual(status, 500)
        self.assertEqual(body["cache_max"], 200)

    def test_idle_and_half_sent_connections_do_not_block_others(self):
        held = []
        try:
            for i in range(100):
                s = socket.create_connection(("127.0.0.1", self.serve.port), timeout=10)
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

    def test_bodies_over_a_mebibyte_get_413(self):
        big = b'{"action":"health","pad":"' + b"x" * (2 * MIB) + b'"}'
        cases = [
            ("declared length", b"POST / HTTP/1.1\r\nHost: x\r\nContent-Length: %d\r\n\r\n" % len(big), big),
            ("declared, waiting for 100-continue",
             b"POST / HTTP/1.1\r\nHost: x\r\nContent-Length: %d\r\nExpect: 100-continue\r\n\r\n" % len(big), b""),
            ("chunked", b"POST / HTTP/1.1\r\nHost: x\r\nTransfer-Encoding: chunked\r\nConnection: close\r\n\r\n", chunked(big)),
            ("any path", b"PUT /nowhere HTTP/1.1\r\nHost: x\r\nContent-Length: %d\r\n\r\n" % (MIB + 1), b""),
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


if __name__ == "__main__":
    unittest.main()
