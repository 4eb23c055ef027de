"""What the Python benchmarks share: where the executable and the report are, the DigiKey stand-in, and `serve`
started on a port of its own."""
import os
import subprocess
import sys
import threading

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
sys.path.insert(0, os.path.join(ROOT, "tests", "integration"))
from digikey_standin import DigiKeyStandin  # noqa: E402,F401  (for the benchmarks that import it from here)

BIN = os.path.abspath(os.environ.get("BIN", os.path.join(ROOT, "build", "orvane-digikey")))
REPORT = os.environ.get("REPORT", os.path.join(ROOT, "build", "bench", "report.md"))


def start_serve(standin, args=(), settings=None):
    """`serve --port 0 ARGS` with credentials for `standin` and the ORVANE_* `settings`; returns (process, port)."""
    env = {k: v for k, v in os.environ.items() if not k.startswith(("DIGIKEY_", "ORVANE_"))}
    env.update(DIGIKEY_API_ORIGIN=standin.origin, DIGIKEY_CLIENT_ID="bench", DIGIKEY_CLIENT_SECRET="bench-secret")
    env.update(settings or {})
    proc = subprocess.Popen([BIN, "serve", "--port", "0", *args], env=env, stdin=subprocess.DEVNULL,
                            stdout=subprocess.PIPE, stderr=subprocess.PIPE)
    line = proc.stdout.readline().decode()
    port = int(line.rsplit("port ", 1)[1].split()[0])
    threading.Thread(target=proc.stdout.read, daemon=True).start()
    return proc, port


def stop_serve(proc):
    """Ends `serve`; returns what it wrote on standard error."""
    proc.terminate()
    _, err = proc.communicate(timeout=10)
    return err.decode()


def append_report(text):
    """Shows a section and appends it to the report."""
    print(text)
    with open(REPORT, "a") as f:
        f.write(text)
