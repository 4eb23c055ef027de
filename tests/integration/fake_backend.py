"""A scripted HTTP server standing in for a misbehaving backend: it answers every
request with the status and body it is told to, and records what it was sent.
`mode` "gzip_bomb" or "endless" answers as hostile_answers describes instead;
`headers` are sent with the status and body (a Location for a redirect, say)."""
import json
import threading
from http.server import BaseHTTPRequestHandler, ThreadingHTTPServer

import hostile_answers


class FakeBackend:
    def __init__(self, status=200, body=b"{}", content_type="application/json", mode=None, headers=None):
        self.status, self.body, self.content_type = status, body, content_type
        self.mode, self.headers = mode, headers or {}
        self.stopping = threading.Event()
        self.requests = []  # (method, path, body bytes)
        owner = self

        class Handler(BaseHTTPRequestHandler):
            def log_message(self, *args):
                pass

            def answer(self):
                length = int(self.headers.get("Content-Length") or 0)
                owner.requests.append((self.command, self.path, self.rfile.read(length)))
                if owner.mode == "gzip_bomb":
                    return hostile_answers.send_gzip_bomb(self)
                if owner.mode == "endless":
                    return hostile_answers.send_endless(self, stopping=owner.stopping)
                body = owner.body if isinstance(owner.body, bytes) else json.dumps(owner.body).encode()
                self.send_response(owner.status)
                self.send_header("Content-Type", owner.content_type)
                for name, value in owner.headers.items():
                    self.send_header(name, value)
                self.send_header("Content-Length", str(len(body)))
                self.end_headers()
                self.wfile.write(body)

            do_GET = do_POST = answer

        self.server = ThreadingHTTPServer(("127.0.0.1", 0), Handler)
        self.port = self.server.server_address[1]
        self.base = f"http://127.0.0.1:{self.port}"
        threading.Thread(target=self.server.serve_forever, daemon=True).start()

    def close(self):
        self.stopping.set()
        self.server.shutdown()
        self.server.server_close()
