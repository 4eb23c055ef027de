#!/usr/bin/env python3
"""BOMs beside everyone else. Two measurements, reported to $REPORT:
1. Cached searches while BOMs are priced: four 200-line BOMs (NDJSON, from four client addresses) against a
   stand-in that takes 1 s per product, while READERS clients ask cached searches without pause. Aim: the cached
   answers' p99 under 20 ms.
2. Clients that do not read: two clients post a large BOM (answers of several MB) as NDJSON and never read; a
   third client's one-line BOM is timed, against the same BOM with nothing else running. Aim: delayed by at
   most 2 s.
    BIN=build/orvane-digikey REPORT=/tmp/r.md bench/compare-bom-clients.py
Settings: READERS (20), DELAY (1 s per product)."""
import http.client
import json
import os
import socket
import tempfile
import threading
import time

from benchlib import DigiKeyStandin, append_report, start_serve, stop_serve

READERS = int(os.environ.get("READERS", "20"))
DELAY = float(os.environ.get("DELAY", "1"))
BOMS, LINES = 4, 200


def products(prefix, count, pad=0):
    """`count` products whose part numbers start with `prefix` (and carry `pad` more characters)."""
    mpns = [f"{prefix}-{i:04d}" + "X" * pad for i in range(count)]
    return mpns, [{
        "ManufacturerProductNumber": m, "Manufacturer": {"Id": 1, "Name": "Bench Parts"},
        "Description": {"ProductDescription": "RES 10K", "DetailedDescription": "RES 10K 0603"},
        "UnitPrice": 0.1, "QuantityAvailable": 100000, "ProductStatus": {"Id": 0, "Status": "Active"},
        "ManufacturerLeadWeeks": "8", "Parameters": [],
        "ProductVariations": [{
            "DigiKeyProductNumber": f"{m[:40]}-CT-ND", "PackageType": {"Id": 2, "Name": "Cut Tape (CT)"},
            "StandardPricing": [{"BreakQuantity": 1, "UnitPrice": 0.1, "TotalPrice": 0.1}],
            "MarketPlace": False, "QuantityAvailableforPackageType": 100000, "MinimumOrderQuantity": 1,
            "StandardPackage": 5000, "DigiReelFee": 0.0}],
    } for m in mpns]


def bom_body(mpns):
    csv = "Ref,Qty,MPN\n" + "".join(f"R{i},1,{m}\n" for i, m in enumerate(mpns))
    return json.dumps({"action": "bom", "csv": csv, "boards": 1}).encode()


def post_bom(port, body, source, rcvbuf=None):
    """A socket from `source` that has posted an NDJSON BOM action."""
    s = socket.socket()
    if rcvbuf:
        s.setsockopt(socket.SOL_SOCKET, socket.SO_RCVBUF, rcvbuf)
    s.settimeout(1800)
    s.bind((source, 0))
    s.connect(("127.0.0.1", port))
    s.sendall(b"POST / HTTP/1.1\r\nHost: x\r\nConnection: close\r\nAccept: application/x-ndjson\r\n"
              b"Content-Length: %d\r\n\r\n" % len(body) + body)
    return s


def read_all(s):
    data = b""
    try:
        while chunk := s.recv(65536):
            data += chunk
    except OSError:
        pass
    s.close()
    return data


def timed_bom(port, body, source):
    """Seconds from posting an NDJSON BOM to its last byte, and whether its totals came."""
    start = time.perf_counter()
    reply = read_all(post_bom(port, body, source))
    return time.perf_counter() - start, b'"totals"' in reply


def percentile(values, p):
    values = sorted(values)
    return values[min(len(values) - 1, int(len(values) * p / 100))] if values else float("nan")


def read_cached(port, target, stop, latencies, failures):
    conn = http.client.HTTPConnection("127.0.0.1", port, timeout=60)
    while not stop.is_set():
        start = time.perf_counter()
        try:
            conn.request("GET", target)
            resp = conn.getresponse()
            resp.read()
            ok = resp.status == 200
        except OSError:
            conn.close()
            conn = http.client.HTTPConnection("127.0.0.1", port, timeout=60)
            ok = False
        latencies.append((time.perf_counter() - start) * 1000)
        failures.append(not ok)
    conn.close()


def cached_reads(port, seconds, while_running=None):
    """READERS clients asking cached searches for `seconds` (or until `while_running` ends); their latencies."""
    stop, latencies, failures = threading.Event(), [], []
    threads = [threading.Thread(target=read_cached, args=(port, f"/search?keyword=BOM{i % BOMS}-{i:04d}&limit=1",
                                                          stop, latencies, failures)) for i in range(READERS)]
    for t in threads:
        t.start()
    if while_running:
        while_running()
    else:
        time.sleep(seconds)
    stop.set()
    for t in threads:
        t.join()
    return latencies, sum(failures)


def busy_drivers(standin):
    boms = [products(f"BOM{b}", LINES) for b in range(BOMS)]
    standin.set_products([p for _, ps in boms for p in ps])
    proc, port = start_serve(standin)
    try:
        for i in range(READERS):  # every reader's search is in the cache before the clock starts
            conn = http.client.HTTPConnection("127.0.0.1", port, timeout=60)
            conn.request("GET", f"/search?keyword=BOM{i % BOMS}-{i:04d}&limit=1")
            if conn.getresponse().status != 200:
                raise SystemExit("compare-bom-clients: a search to cache failed")
            conn.close()
        quiet, _ = cached_reads(port, 3)
        standin.set_fault("details", delay=DELAY)
        finished = []

        def price_all():
            def one(b):
                took, whole = timed_bom(port, bom_body(boms[b][0]), f"127.0.0.{2 + b}")
                finished.append((took, whole))
            threads = [threading.Thread(target=one, args=(b,)) for b in range(BOMS)]
            for t in threads:
                t.start()
            for t in threads:
                t.join()

        busy, failures = cached_reads(port, 0, price_all)
    finally:
        stop_serve(proc)
    return quiet, busy, failures, finished


def non_readers(standin, cache_dir):
    big, one = products("BIG", 1900, pad=1000), products("ONE", 1)
    standin.set_products(big[1] + one[1])
    standin.clear_fault()
    proc, port = start_serve(standin, ["--cache", f"sqlite:{os.path.join(cache_dir, 'answers.db')}"])
    try:
        big_body, one_body = bom_body(big[0]), bom_body(one[0])
        timed_bom(port, big_body, "127.0.0.2")  # every part of the large BOM in the cache
        timed_bom(port, one_body, "127.0.0.4")
        alone = min(timed_bom(port, one_body, "127.0.0.4")[0] for _ in range(5))
        stalled = [post_bom(port, big_body, f"127.0.0.{2 + i}", rcvbuf=4096) for i in range(2)]
        time.sleep(0.2)
        beside, whole = timed_bom(port, one_body, "127.0.0.4")
        time.sleep(7)  # past the time a stream may sit full before it is cut off
        cut = sum(b'"totals"' not in read_all(s) for s in stalled)
    finally:
        stop_serve(proc)
    return alone, beside, whole, cut


def main():
    with DigiKeyStandin() as standin, tempfile.TemporaryDirectory() as tmp:
        quiet, busy, failures, finished = busy_drivers(standin)
        standin.reset()
        alone, beside, whole, cut = non_readers(standin, tmp)
    ms = lambda v: f"{v:.1f} ms"  # noqa: E731
    lines = [
        "## BOMs beside everyone else (compare-bom-clients.py)", "",
        f"{BOMS} BOMs of {LINES} lines, NDJSON from {BOMS} addresses, DigiKey stand-in at {DELAY:g} s per product; "
        f"{READERS} clients reading cached searches meanwhile.", "",
        "| cached searches | requests | p50 | p99 | max | failures |", "|---|---|---|---|---|---|",
        f"| alone | {len(quiet)} | {ms(percentile(quiet, 50))} | {ms(percentile(quiet, 99))} | "
        f"{ms(max(quiet))} | 0 |",
        f"| while the BOMs are priced | {len(busy)} | {ms(percentile(busy, 50))} | {ms(percentile(busy, 99))} | "
        f"{ms(max(busy))} | {failures} |", "",
        "BOMs: " + ", ".join(f"{took:.1f} s{'' if ok else ' (incomplete)'}" for took, ok in sorted(finished)) + ".",
        f"Aim: cached p99 under 20 ms: {'met' if percentile(busy, 99) < 20 else 'MISSED'}.", "",
        "Two clients post a 1,900-line BOM (answers of about 5 MB) as NDJSON and read nothing; a third client's "
        "one-line BOM:", "",
        f"- alone: {alone * 1000:.0f} ms; beside the two that do not read: {beside * 1000:.0f} ms"
        f"{'' if whole else ' (incomplete)'}; delay {max(0.0, beside - alone):.2f} s "
        f"(aim at most 2 s: {'met' if beside - alone <= 2 else 'MISSED'}).",
        f"- the clients that read nothing were cut off before their answer's end: {cut} of 2.", "",
    ]
    append_report("\n".join(lines) + "\n")


if __name__ == "__main__":
    main()
