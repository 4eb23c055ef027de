"""Shared helpers for the integration tests: the executable, its version, servers on ports of their own,
processes."""
import os
import pty
import re
import threading
import socket
import subprocess
import time

BIN = os.environ.get("ORVANE_BIN") or os.path.join(
    os.path.dirname(__file__), "..", "..", "build", "asan", "orvane-digikey")
HERE = os.path.dirname(os.path.abspath(__file__))
FIXTURES = os.path.join(HERE, "..", "fixtures")


def _build_version():
    """project(VERSION) of the build: ctest passes it; run by hand, it is read from CMakeLists.txt."""
    if os.environ.get("ORVANE_VERSION"):
        return os.environ["ORVANE_VERSION"]
    with open(os.path.join(HERE, "..", "..", "CMakeLists.txt")) as f:
        return re.search(r"project\(\s*\S+\s+VERSION\s+([0-9.]+)", f.read()).group(1)


VERSION = _build_version()

# Leak reports at exit would be noise for processes that are killed on purpose.
SANITIZER_ENV = {"ASAN_OPTIONS": "detect_leaks=0:abort_on_error=0", "UBSAN_OPTIONS": "print_stacktrace=1"}
# Processes that run to completion must end without a leak.
LEAK_CHECK = "detect_leaks=1:abort_on_error=0"

# A port bound here and never listened on: connecting to it is refused, and while the tests run
# nothing else can take it (a port merely found free could be taken by another test meanwhile).
_closed = socket.socket()
_closed.bind(("127.0.0.1", 0))
CLOSED_URL = f"http://127.0.0.1:{_closed.getsockname()[1]}"


def clean_env(**extra):
    """An environment without any of the program's settings, plus `extra` (None unsets).

    The one-shot commands probe CLOSED_URL for a local backend instead of port 8777, so a service
    running on this machine cannot answer in place of direct mode."""
    env = {k: v for k, v in os.environ.items()
           if not k.startswith(("DIGIKEY_", "ORVANE_", "VSCODE_PROXY_URI", "NO_COLOR"))}
    env.update(SANITIZER_ENV)
    env["ORVANE_TEST_LOCAL_BACKEND"] = CLOSED_URL
    for k, v in extra.items():
        if v is None:
            env.pop(k, None)
        else:
            env[k] = v
    return env


def leak_checked(env):
    return {**(env if env is not None else clean_env()), "ASAN_OPTIONS": LEAK_CHECK}


def run(args, env=None, input=None, timeout=60):
    """Runs the executable to completion, leaks checked; returns the CompletedProcess (bytes)."""
    return subprocess.run([BIN, *args], env=leak_checked(env), input=input, capture_output=True, timeout=timeout)


def run_with_stdout(args, stdout, env=None, timeout=60):
    """Runs the executable with standard output on a hostile target: "full" (/dev/full), "closed" (no
    descriptor 1 at all) or "broken pipe" (a pipe nobody reads); returns (status, stderr as text)."""
    extra = {}
    if stdout == "full":
        target = open("/dev/full", "wb")
    elif stdout == "closed":
        target, extra = subprocess.DEVNULL, {"preexec_fn": lambda: os.close(1)}
    else:
        read_end, target = os.pipe()
        os.close(read_end)
    try:
        r = subprocess.run([BIN, *args], env=leak_checked(env), stdin=subprocess.DEVNULL,
                           stdout=target, stderr=subprocess.PIPE, timeout=timeout, **extra)
    finally:
        if stdout == "full":
            target.close()
        elif stdout == "broken pipe":
            os.close(target)
    return r.returncode, r.stderr.decode("utf-8", "replace")


def wait_for_port(port, proc=None, timeout=20.0):
    deadline = time.monotonic() + timeout
    while time.monotonic() < deadline:
        if proc is not None and proc.poll() is not None:
            raise RuntimeError(f"process exited with {proc.returncode} before listening on {port}")
        try:
            with socket.create_connection(("127.0.0.1", port), timeout=0.5):
                return
        except OSError:
            time.sleep(0.05)
    raise TimeoutError(f"nothing listening on port {port}")


class EndedEarly(RuntimeError):
    """The server ended before it named its port; `err` is what it said on standard error."""

    def __init__(self, what, line, out, err):
        super().__init__(f"{what} ended before its first line: {line!r} {out!r} {err!r}")
        self.err = err


def _start_announcing(command, env):
    """Starts a server; returns (process, port, first line) once it listens on the port that line names."""
    proc = subprocess.Popen(command, env=env if env is not None else clean_env(),
                            stdin=subprocess.DEVNULL, stdout=subprocess.PIPE, stderr=subprocess.PIPE, bufsize=0)
    line = b""
    while not line.endswith(b"\n"):
        byte = proc.stdout.read(1)
        if not byte:
            out, err = stop(proc)
            raise EndedEarly(command[1], line, out, err)
        line += byte
    head = line.decode()
    match = re.search(r"port (\d+)", head)
    try:
        if not match:
            raise RuntimeError(f"no port in the first line of {command[1]}: {head!r}")
        port = int(match.group(1))
        wait_for_port(port, proc)
    except Exception:
        stop(proc)
        raise
    return proc, port, head


def start_server(args, env=None):
    """Starts `serve` or `app` with --port 0, so the system picks a free port.

    Returns (process, port, first line) once it listens on the port its first line names; the
    line is read from its standard output, so callers add it back to what they read later."""
    return _start_announcing([BIN, *args, "--port", "0"], env)


def start_wrapped(wrapper, args, env=None):
    """start_server with the executable run by `wrapper`, the words of a command that runs the words after it
    (such as unshare(1) with a shell that sets the scene first)."""
    return _start_announcing([*wrapper, BIN, *args, "--port", "0"], env)


def unused_port():
    """A port nothing listened on a moment ago. Another process may take it before it is used."""
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def start_on_named_port(make, attempts=5):
    """For the few tests that must write the port themselves: `make(port)` gives (args, env) for a
    server on that port. Should another process take the port first, the next one is tried.
    Returns (process, the port chosen, first line); the first line says which port it listens on."""
    for attempt in range(attempts):
        port = unused_port()
        args, env = make(port)
        try:
            proc, _, head = _start_announcing([BIN, *args], env)
        except EndedEarly as e:
            if "Address already in use" in e.err and attempt + 1 < attempts:
                continue
            raise
        return proc, port, head


def stop(proc):
    """Ends a background process; returns (stdout, stderr) as text."""
    if proc.poll() is None:
        proc.terminate()
    try:
        out, err = proc.communicate(timeout=10)
    except subprocess.TimeoutExpired:
        proc.kill()
        out, err = proc.communicate()
    return out.decode("utf-8", "replace"), err.decode("utf-8", "replace")


def run_on_pty(args, env, stdout_tty, stderr_tty):
    """Runs the executable with the chosen streams on a pseudo-terminal; returns (out, err, status)."""
    master, slave = pty.openpty()
    proc = subprocess.Popen([BIN, *args], env=leak_checked(env), stdin=subprocess.DEVNULL,
                            stdout=slave if stdout_tty else subprocess.PIPE,
                            stderr=slave if stderr_tty else subprocess.PIPE)
    os.close(slave)
    tty_chunks = []

    def drain():
        while True:
            try:
                chunk = os.read(master, 65536)
            except OSError:  # EIO once the child has closed the terminal
                return
            if not chunk:
                return
            tty_chunks.append(chunk)

    reader = threading.Thread(target=drain)
    reader.start()
    out, err = proc.communicate(timeout=30)
    reader.join(timeout=10)
    os.close(master)
    tty_text = b"".join(tty_chunks).decode().replace("\r\n", "\n")
    out = tty_text if stdout_tty else out.decode()
    err = tty_text if stderr_tty else err.decode()
    return out, err, proc.returncode
