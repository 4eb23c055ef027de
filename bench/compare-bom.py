#!/usr/bin/env python3
"""BOM pricing: 100 unique lines against a DigiKey stand-in that takes 1 s per product, cold (every part asked
of DigiKey) and warm (the same BOM again through serve), with the DigiKey calls of every minute counted.
Aims: cold at most 15 s end to end and never more than 120 calls in a minute; warm at most 50 ms, no calls."""
import json
import os
import statistics
import subprocess
import tempfile
import time

from benchlib import BIN, DigiKeyStandin, append_report, start_serve, stop_serve

LINES = 100


def catalogue():
    products = []
    for i in range(LINES):
        mpn = f"BENCH-{i:03d}"
        products.append({
            "ManufacturerProductNumber": mpn, "Manufacturer": {"Id": 1, "Name": "Bench Parts"},
            "Description": {"ProductDescription": f"part {i}", "DetailedDescription": f"part {i}"},
            "UnitPrice": 0.1, "QuantityAvailable": 100000, "ProductStatus": {"Id": 0, "Status": "Active"},
            "ManufacturerLeadWeeks": "8", "Parameters": [],
            "ProductVariations": [{
                "DigiKeyProductNumber": f"{mpn}-CT-ND", "PackageType": {"Id": 2, "Name": "Cut Tape (CT)"},
                "StandardPricing": [{"BreakQuantity": 1, "UnitPrice": 0.1, "TotalPrice": 0.1},
                                    {"BreakQuantity": 100, "UnitPrice": 0.00512, "TotalPrice": 0.51}],
                "MarketPlace": False, "QuantityAvailableforPackageType": 100000, "MinimumOrderQuantity": 1,
                "StandardPackage": 5000, "DigiReelFee": 0.0}],
        })
    return products


def bom_text():
    rows = ['"Reference","Qty","MPN","Manufacturer"']
    rows += [f'"R{i}","2","BENCH-{i:03d}","Bench Parts"' for i in range(LINES)]
    return "\n".join(rows) + "\n"


def run_bom(port, path):
    env = {k: v for k, v in os.environ.items() if not k.startswith(("DIGIKEY_", "ORVANE_"))}
    env["DIGIKEY_API"] = f"http://127.0.0.1:{port}"
    start = time.perf_counter()
    r = subprocess.run([BIN, "bom", path, "--boards", "10"], env=env, capture_output=True)
    took = time.perf_counter() - start
    if r.returncode != 0:
        raise RuntimeError(r.stderr.decode())
    doc = json.loads(r.stdout)
    if doc["totals"]["priced"] != LINES:
        raise RuntimeError(f"priced {doc['totals']['priced']} of {LINES}")
    return took


def main():
    with DigiKeyStandin() as standin, tempfile.TemporaryDirectory() as tmp:
        standin.set_products(catalogue())
        standin.set_fault("details", delay=1.0)
        path = os.path.join(tmp, "bench-bom.csv")
        with open(path, "w") as f:
            f.write(bom_text())
        proc, port = start_serve(standin)
        try:
            cold = run_bom(port, path)
            calls_cold = len(standin.requests("details"))
            warm = [run_bom(port, path) for _ in range(20)]
            calls_warm = len(standin.requests("details")) - calls_cold
        finally:
            stop_serve(proc)
    # A cold run shorter than a minute makes all its calls within one minute.
    per_minute = calls_cold if cold < 60 else None
    warm_ms = statistics.median(warm) * 1000
    verdict = lambda ok: "met" if ok else "MISSED"
    append_report(
        "## BOM pricing: 100 unique lines, DigiKey taking 1 s per product\n\n"
        f"| run | end to end | DigiKey product calls | aim |\n|---|---|---|---|\n"
        f"| cold (8 look-ups in flight) | {cold:.2f} s | {calls_cold}, all within {cold:.0f} s | "
        f"15 s, 120 a minute: {verdict(cold <= 15 and per_minute is not None and per_minute <= 120)} |\n"
        f"| warm, same BOM through serve (median of 20) | {warm_ms:.1f} ms | {calls_warm} | "
        f"50 ms, no calls: {verdict(warm_ms <= 50 and calls_warm == 0)} |\n\n")


if __name__ == "__main__":
    main()
