"""Shared helpers for the integration tests: the executable, free ports, processes."""
import os
import pty
import threading
import socket
import subprocess
import time

BIN = os.environ.get("ORVANE_BIN") or os.path.join(
    os.path.dirname(__file__), "..", "..", "build", "asan", "orvane-digikey")
HERE = os.path.dirname(os.path.abspath(__file__))
FIXTURES = os.path.join(HERE, "..", "fixtures")

# Leak reports at exit would be noise for processes that are killed on purpose.
SANITIZER_ENV = {"ASAN_OPTIONS": "detect_leaks=0:abort_on_error=0", "UBSAN_OPTIONS": "print_stacktrace=1"}


def clean_env(**extra):
    """An environment without any of the program's settings, plus `extra` (None unsets)."""
    env = {k: v for k, v in os.environ.items()
           if not k.startswith(("DIGIKEY_", "ORVANE_", "VSCODE_PROXY_URI", "NO_COLOR"))}
    env.update(SANITIZER_ENV)
    for k, v in extra.items():
        if v is None:
            env.pop(k, None)
        else:
            env[k] = v
    return env


def run(args, env=None, input=None, timeout=60):
    """Runs the executable to completion; returns the CompletedProcess (bytes)."""
    return subprocess.run([BIN, *args], env=env if env is not None else clean_env(),
                          input=input, capture_output=True, timeout=timeout)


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
        r = subprocess.run([BIN, *args], env=env if env is not None else clean_env(), stdin=subprocess.DEVNULL,
                           stdout=target, stderr=subprocess.PIPE, timeout=timeout, **extra)
    finally:
        if stdout == "full":
            target.close()
        elif stdout == "broken pipe":
            os.close(target)
    return r.returncode, r.stderr.decode("utf-8", "replace")


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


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


def start(args, env=None, port=None):
    """Starts the executable in the background; waits for `port` when given."""
    proc = subprocess.Popen([BIN, *args], env=env if env is not None else clean_env(),
                            stdin=subprocess.DEVNULL, stdout=subprocess.PIPE, stderr=subprocess.PIPE)
    if port is not None:
        try:
            wait_for_port(port, proc)
        except Exception:
            stop(proc)
            raise
    return proc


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
    proc = subprocess.Popen([BIN, *args], env=env, stdin=subprocess.DEVNULL,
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
