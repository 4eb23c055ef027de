#!/usr/bin/env python3
"""The DigiKey calls a day's worth of searches costs: a log of 1,000 one-shot searches over one busy hour, half of
them repeats of an earlier question, replayed against serve in several set-ups, with the DigiKey calls counted at a
stand-in. Appends its section to $REPORT.
    BIN=build/orvane-digikey REPORT=/tmp/r.md bench/compare-replay.py

The log (seeded, so every run replays the same one): 500 distinct questions and 500 repeats. A tenth of the repeats
come within two seconds of the question they repeat (an agent and its user, a script run twice), the others spread
over the rest of the hour. Each search is replayed as `orvane-digikey search` without --api does it: the probe
GET /health, then POST / with the search action.

Time is compressed by SPEEDUP (30): the hour takes two minutes, and every duration of the set-up shrinks alike (the
freshness of 600 s becomes 20 s, DigiKey's answer time of 0.6 s becomes 20 ms, the live test's reuse of 30 s becomes
1 s). Set-ups run side by side, each with its own serve and stand-in.
Settings: SPEEDUP (30), SEED (15)."""
import concurrent.futures
import http.client
import json
import os
import random
import subprocess
import sys
import tempfile
import time

from benchlib import DigiKeyStandin, append_report, start_serve, stop_serve

SPEEDUP = float(os.environ.get("SPEEDUP", "30"))
SEED = int(os.environ.get("SEED", "15"))
HOUR = 3600.0
DIGIKEY_ANSWER_S = 0.6

# name: (title, settings, restarted halfway); settings are in the log's own time and scaled when applied.
DEFAULTS = {"cache": "memory", "ttl": 600, "coalesce": True, "health_ttl": 30}
SETUPS = {
    "memory": ("`memory:`", {}, False),
    "memory-restart": ("`memory:`, restarted halfway", {}, True),
    "sqlite-restart": ("`sqlite:`, restarted halfway", {"cache": "sqlite"}, True),
    "memory-hour-restart": ("`memory:`, fresh for an hour, restarted halfway", {"ttl": 3600}, True),
    "sqlite-hour-restart": ("`sqlite:`, fresh for an hour, restarted halfway", {"cache": "sqlite", "ttl": 3600}, True),
    "no-coalescing": ("`memory:`, coalescing off", {"coalesce": False}, False),
    "no-health-reuse": ("`memory:`, live test not reused", {"health_ttl": 0}, False),
}


def make_log():
    rng = random.Random(SEED)
    words = ["lm358", "ne555", "stm32f103", "esp32", "ldo 3.3v", "usb-c connector", "10k 0603", "100nf 0402",
             "tps7a20", "atmega328", "bme280", "mosfet n-channel", "schottky diode", "crystal 16mhz", "ferrite bead"]
    firsts = []
    for i in range(500):
        keyword = f"{rng.choice(words)} v{i}"
        firsts.append((rng.uniform(0, HOUR * 0.95), keyword, rng.choice([5, 10, 10, 20])))
    log = list(firsts)
    for i in range(500):
        t, keyword, limit = rng.choice(firsts)
        later = t + rng.uniform(0, 2) if i % 10 == 0 else rng.uniform(t + 2, max(t + 2, HOUR))
        log.append((later, keyword, limit))
    return sorted(log)


def request(port, method, target, body=None, timeout=30):
    conn = http.client.HTTPConnection("127.0.0.1", port, timeout=timeout)
    try:
        conn.request(method, target, body=body, headers={"Content-Type": "application/json"} if body else {})
        response = conn.getresponse()
        response.read()
        return response.status
    except OSError:
        return 0
    finally:
        conn.close()


def one_shot_search(port, keyword, limit):
    """The wire traffic of one `orvane-digikey search` that finds the local backend."""
    request(port, "GET", "/health", timeout=2)
    body = json.dumps({"action": "search", "inStockOnly": False, "keyword": keyword, "limit": limit})
    return request(port, "POST", "/", body)


def scaled(seconds):
    """A duration of the log in whole seconds of the replay; none stays none."""
    return 0 if seconds == 0 else max(1, round(seconds / SPEEDUP))


def serve_for(standin, settings, cache_file):
    settings = {**DEFAULTS, **settings}
    return start_serve(standin, ["--cache", f"sqlite:{cache_file}"] if settings["cache"] == "sqlite" else [],
                       {"ORVANE_CACHE_TTL_S": str(scaled(settings["ttl"])),
                        "ORVANE_HEALTH_TTL_S": str(scaled(settings["health_ttl"])),
                        "ORVANE_COALESCE": "true" if settings["coalesce"] else "false"})


def run_setup(name):
    _, settings, restart = SETUPS[name]
    log = make_log()
    with DigiKeyStandin() as standin, tempfile.TemporaryDirectory() as tmp, \
            concurrent.futures.ThreadPoolExecutor(max_workers=32) as pool:
        standin.set_fault("search", delay=DIGIKEY_ANSWER_S / SPEEDUP)
        cache_file = os.path.join(tmp, "cache.db")
        proc, port = serve_for(standin, settings, cache_file)
        warnings = ""
        start, pending, restarted = time.monotonic(), [], not restart
        for t, keyword, limit in log:
            if not restarted and t >= HOUR / 2:
                for f in pending:
                    f.result()
                paused = time.monotonic()
                warnings += stop_serve(proc)
                proc, port = serve_for(standin, settings, cache_file)
                start += time.monotonic() - paused
                restarted = True
            delay = start + t / SPEEDUP - time.monotonic()
            if delay > 0:
                time.sleep(delay)
            pending.append(pool.submit(one_shot_search, port, keyword, limit))
        statuses = [f.result() for f in pending]
        warnings += stop_serve(proc)
        bodies = [json.loads(r["body"]) for r in standin.requests("search")]
    live = sum(1 for b in bodies if b.get("Keywords") == "resistor" and b.get("Limit") == 1)
    return {"searches": len(bodies) - live, "live_tests": live, "failed": sum(1 for s in statuses if s != 200),
            "warnings": warnings.strip()}


def main():
    if len(sys.argv) == 2:  # one set-up, in a process of its own
        print(json.dumps(run_setup(sys.argv[1])))
        return
    log = make_log()
    distinct = len({(k, n) for _, k, n in log})
    procs = {name: subprocess.Popen([sys.executable, __file__, name], stdout=subprocess.PIPE) for name in SETUPS}
    results = {}
    for name, proc in procs.items():
        out, _ = proc.communicate(timeout=3600)
        if proc.returncode != 0:
            raise SystemExit(f"compare-replay: set-up {name} failed")
        results[name] = json.loads(out)
    lines = ["## DigiKey calls for a replayed hour of 1,000 searches", "",
             f"{len(log)} one-shot searches ({distinct} distinct questions, the rest repeats within the hour, a tenth "
             f"of those within 2 s), each a probe `GET /health` and a `POST /` search as `orvane-digikey search` "
             f"sends them; time compressed {SPEEDUP:g}-fold (freshness, 600 s unless said otherwise, live-test reuse 30 s and DigiKey's "
             f"{DIGIKEY_ANSWER_S:g} s per answer all scaled alike). DigiKey calls counted at the stand-in.", "",
             "| set-up | search calls | live-test calls (probes) | DigiKey calls in all | failed searches |",
             "|---|---|---|---|---|"]
    for name, (title, _, _) in SETUPS.items():
        r = results[name]
        lines.append(f"| {title} | {r['searches']} | {r['live_tests']} | {r['searches'] + r['live_tests']} | "
                     f"{r['failed']} |")
    warned = [f"{SETUPS[n][0]}: {r['warnings']}" for n, r in results.items() if r["warnings"]]
    if warned:
        lines += ["", "Warnings: " + "; ".join(warned)]
    append_report("\n".join(lines) + "\n\n")


if __name__ == "__main__":
    main()
