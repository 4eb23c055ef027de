#!/usr/bin/env python3
"""Cached answers while DigiKey is slow: a stand-in that takes DELAY seconds for every search, CLIENTS clients
asking serve uncached keywords without pause, and one client timing cached searches meanwhile. Reports the
cached requests' latency percentiles (and the same client's figures with nothing else running) to $REPORT.
    BIN=build/orvane-digikey REPORT=/tmp/r.md bench/compare-stall.py
Settings: DURATION (10 s), CLIENTS (50), DELAY (1 s)."""
import http.client
import itertools
import os
import statistics
import threading
import time

from benchlib import DigiKeyStandin, append_report, start_serve, stop_serve

DURATION = float(os.environ.get("DURATION", "10"))
CLIENTS = int(os.environ.get("CLIENTS", "50"))
DELAY = float(os.environ.get("DELAY", "1"))


def get(port, target, timeout=60):
    conn = http.client.HTTPConnection("127.0.0.1", port, timeout=timeout)
    try:
        conn.request("GET", target)
        resp = conn.getresponse()
        resp.read()
        return resp.status
    finally:
        conn.close()


def time_cached(port, seconds):
    latencies, failures = [], 0
    end = time.monotonic() + seconds
    while time.monotonic() < end:
        start = time.perf_counter()
        try:
            ok = get(port, "/search?keyword=e&limit=50") == 200
        except OSError:
            ok = False
        latencies.append((time.perf_counter() - start) * 1000)
        failures += not ok
    return latencies, failures


def percentile(values, p):
    values = sorted(values)
    return values[min(len(values) - 1, int(len(values) * p / 100))]


def main():
    with DigiKeyStandin() as standin:
        proc, port = start_serve(standin)
        try:
            if get(port, "/search?keyword=e&limit=50") != 200:
                raise SystemExit("compare-stall: the cached search did not succeed")
            quiet, _ = time_cached(port, min(3.0, DURATION))

            standin.set_fault("search", delay=DELAY)
            stop = threading.Event()
            counter = itertools.count()
            misses = []

            def ask_uncached():
                while not stop.is_set():
                    try:
                        misses.append(get(port, f"/search?keyword=e&limit={next(counter) % 1000 + 1000}"))
                    except OSError:
                        misses.append(0)

            threads = [threading.Thread(target=ask_uncached, daemon=True) for _ in range(CLIENTS)]
            for t in threads:
                t.start()
            time.sleep(min(1.0, DELAY))
            busy, failures = time_cached(port, DURATION)
            stop.set()
            standin.clear_fault("search")
            for t in threads:
                t.join(timeout=DELAY + 60)
        finally:
            stop_serve(proc)

    rows = [("nothing else running", quiet, 0), (f"{CLIENTS} clients on uncached keywords", busy, failures)]
    lines = ["## Cached answers while DigiKey is slow", "",
             f"A DigiKey stand-in taking {DELAY:g} s for every search; one client times cached `GET /search` "
             f"(50 components) for {DURATION:g} s, one request at a time.", "",
             "| while | cached requests | failed | p50 ms | p99 ms | max ms |", "|---|---|---|---|---|---|"]
    for name, values, failed in rows:
        lines.append(f"| {name} | {len(values)} | {failed} | {statistics.median(values):.2f} | "
                     f"{percentile(values, 99):.2f} | {max(values):.2f} |")
    lines.append(f"\nUncached requests answered meanwhile: {sum(1 for s in misses if s == 200)} "
                 f"(non-200: {sum(1 for s in misses if s != 200)}).\n")
    append_report("\n".join(lines) + "\n")


if __name__ == "__main__":
    main()
