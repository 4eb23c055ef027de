#!/usr/bin/env python3
"""Holds idle and slow connections open against a server for a while, reopening any it closes.

    python3 bench/slow_clients.py --port 8777 --count 300 --seconds 90 --summary out.json

A third of the connections send nothing, a third dribble a request head that never ends (a byte
every two seconds), a third send a head announcing a body and dribble the body (ten bytes a
second). They come from 127.0.0.2 upwards, at most --per-address from each. When the server
hangs up on one, it is opened again at once, so --count stay open. Stops by itself after
--seconds (or on SIGTERM) and writes how often the server cut each kind off to --summary.
"""
import argparse
import json
import select
import signal
import socket
import time

KINDS = ("idle", "slow_head", "slow_body")
HEAD = b"GET /health HTTP/1.1\r\nHost: soak\r\nX-Pad: " + b"p" * 100000
BODY_HEAD = (b'POST / HTTP/1.1\r\nHost: soak\r\nContent-Type: application/json\r\n'
             b'Content-Length: 500000\r\n\r\n{"action":"health","pad":"')


class Slow:
    def __init__(self, kind, source, port):
        self.kind, self.source, self.port = kind, source, port
        self.sock = None
        self.sent = 0
        self.next_send = 0.0

    def open(self, now):
        self.sock = socket.create_connection(("127.0.0.1", self.port), timeout=5, source_address=(self.source, 0))
        self.sock.setblocking(False)
        self.sent = 0
        if self.kind == "slow_body":
            self.sock.send(BODY_HEAD)
        self.next_send = now

    def tick(self, now):
        """Sends the next trickle when it is due."""
        if self.kind == "idle" or now < self.next_send:
            return
        try:
            if self.kind == "slow_head":
                self.sock.send(HEAD[self.sent:self.sent + 1])
                self.sent += 1
                self.next_send = now + 2.0
            else:
                self.sock.send(b"x" * 10)
                self.next_send = now + 1.0
        except OSError:
            pass  # the read side notices the hang-up

    def hung_up(self):
        try:
            return self.sock.recv(65536) == b""
        except BlockingIOError:
            return False
        except OSError:
            return True


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--port", type=int, required=True)
    parser.add_argument("--count", type=int, default=300)
    parser.add_argument("--per-address", type=int, default=60)
    parser.add_argument("--seconds", type=float, required=True)
    parser.add_argument("--summary", required=True)
    args = parser.parse_args()

    stopping = []
    signal.signal(signal.SIGTERM, lambda *_: stopping.append(True))
    now = time.monotonic()
    conns = [Slow(KINDS[i % 3], f"127.0.0.{2 + i // args.per_address}", args.port) for i in range(args.count)]
    for c in conns:
        c.open(now)
    cut_off = {kind: 0 for kind in KINDS}
    reopen_failures = 0
    end = now + args.seconds
    while not stopping and time.monotonic() < end:
        by_fd = {c.sock.fileno(): c for c in conns if c.sock.fileno() >= 0}
        readable, _, _ = select.select(list(by_fd), [], [], 0.2)
        now = time.monotonic()
        for fd in readable:
            c = by_fd[fd]
            if c.hung_up():
                cut_off[c.kind] += 1
                c.sock.close()
        for c in conns:
            if c.sock.fileno() < 0:
                try:
                    c.open(now)
                except OSError:
                    reopen_failures += 1  # tried again on the next pass
                    continue
            c.tick(now)
    for c in conns:
        c.sock.close()
    with open(args.summary, "w") as f:
        json.dump({"held": args.count, "cut_off": cut_off, "reopen_failures": reopen_failures}, f)


if __name__ == "__main__":
    main()
