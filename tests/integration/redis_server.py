"""A real redis-server of the test's own, on a free loopback port, with nothing persisted, and a minimal
client for looking into it (the standard library has none)."""
import os
import shutil
import signal
import socket
import subprocess
import tempfile
import time
import unittest

import harness


def require_redis():
    """Skips the calling test when redis-server is not installed (scripts/install-deps installs it)."""
    if shutil.which("redis-server") is None:
        raise unittest.SkipTest("redis-server is not installed; scripts/install-deps installs it")


def _encode(words):
    out = [b"*%d\r\n" % len(words)]
    for w in words:
        w = w if isinstance(w, bytes) else str(w).encode()
        out.append(b"$%d\r\n%s\r\n" % (len(w), w))
    return b"".join(out)


def _read(f):
    line = f.readline()
    kind, rest = line[:1], line[1:-2]
    if kind == b"+":
        return rest.decode()
    if kind == b"-":
        raise RuntimeError(rest.decode())
    if kind == b":":
        return int(rest)
    if kind == b"$":
        n = int(rest)
        if n < 0:
            return None
        data = f.read(n + 2)[:-2]
        return data
    if kind == b"*":
        n = int(rest)
        return None if n < 0 else [_read(f) for _ in range(n)]
    raise RuntimeError(f"unreadable reply {line!r}")


class RedisServer:
    def __init__(self, password=None):
        self.password = password
        self.port = None
        self.proc = None
        self.dir = tempfile.mkdtemp(prefix="orvane-redis-")

    def start(self, same_port=False):
        """Starts it (on the port it had, with same_port); returns self once it answers."""
        for attempt in range(5):
            if not (same_port and attempt == 0 and self.port):
                self.port = harness.unused_port()
            args = ["redis-server", "--port", str(self.port), "--bind", "127.0.0.1", "--save", "",
                    "--appendonly", "no", "--dir", self.dir]
            if self.password:
                args += ["--requirepass", self.password]
            self.proc = subprocess.Popen(args, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
            if self._wait_ready():
                return self
            self.stop()
        raise RuntimeError("redis-server did not start")

    def _wait_ready(self):
        deadline = time.monotonic() + 10
        while time.monotonic() < deadline:
            if self.proc.poll() is not None:
                return False
            try:
                self.command("PING")
                return True
            except OSError:
                time.sleep(0.02)
        return False

    def stop(self):
        if self.proc is not None and self.proc.poll() is None:
            self.proc.send_signal(signal.SIGCONT)
            self.proc.kill()
            self.proc.wait()
        self.proc = None

    def close(self):
        self.stop()
        shutil.rmtree(self.dir, ignore_errors=True)

    def pause(self):
        self.proc.send_signal(signal.SIGSTOP)

    def resume(self):
        self.proc.send_signal(signal.SIGCONT)

    def url(self, password=None):
        password = self.password if password is None else password
        return f"redis://{':' + password + '@' if password else ''}127.0.0.1:{self.port}"

    def command(self, *words):
        with socket.create_connection(("127.0.0.1", self.port), timeout=5) as s:
            f = s.makefile("rb")
            if self.password:
                s.sendall(_encode(["AUTH", self.password]))
                _read(f)
            s.sendall(_encode(words))
            return _read(f)

    def calls(self, command):
        """How often the server has run `command` (lower case), by INFO commandstats."""
        for line in self.command("INFO", "commandstats").decode().splitlines():
            if line.startswith(f"cmdstat_{command}:"):
                return int(line.split("calls=")[1].split(",")[0])
        return 0

    def everything(self):
        """Every key with its value (strings only), for checking what was stored."""
        return {k.decode(): self.command("GET", k) for k in self.command("KEYS", "*")}
