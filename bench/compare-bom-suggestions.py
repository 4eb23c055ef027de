#!/usr/bin/env python3
"""Suggestions for a BOM's red lines: 100 unique lines of which 10 are Obsolete, each with three DigiKey
substitutes, against a DigiKey stand-in taking 1 s per product and per substitutions answer. The same BOM is priced
cold with --suggest 0 and with the default 3 (each through a fresh serve, side by side), then warm.
Aims: suggestions add at most 40 DigiKey calls and 5 s to the cold run; warm at most 50 ms, no calls."""
import json
import os
import statistics
import subprocess
import tempfile
import time

from benchlib import BIN, DigiKeyStandin, append_report, start_serve, stop_serve

LINES = 100
RED_EVERY = 10


def product(mpn, status="Active"):
    return {
        "ManufacturerProductNumber": mpn, "Manufacturer": {"Id": 1, "Name": "Bench Parts"},
        "Description": {"ProductDescription": mpn, "DetailedDescription": mpn},
        "UnitPrice": 0.1, "QuantityAvailable": 100000, "ProductStatus": {"Id": 0, "Status": status},
        "ManufacturerLeadWeeks": "8", "Parameters": [],
        "ProductVariations": [{
            "DigiKeyProductNumber": f"{mpn}-CT-ND", "PackageType": {"Id": 2, "Name": "Cut Tape (CT)"},
            "StandardPricing": [{"BreakQuantity": 1, "UnitPrice": 0.1, "TotalPrice": 0.1},
                                {"BreakQuantity": 100, "UnitPrice": 0.00512, "TotalPrice": 0.51}],
            "MarketPlace": False, "QuantityAvailableforPackageType": 100000, "MinimumOrderQuantity": 1,
            "StandardPackage": 5000, "DigiReelFee": 0.0}],
    }


def red(i):
    return i % RED_EVERY == RED_EVERY - 1


def catalogue():
    products, substitutions = [], {}
    for i in range(LINES):
        mpn = f"BENCH-{i:03d}"
        products.append(product(mpn, "Obsolete" if red(i) else "Active"))
        if red(i):
            subs = [f"SUB-{i:03d}-{k}" for k in "ABC"]
            products += [product(s) for s in subs]
            substitutions[mpn] = [{"SubstituteType": kind, "DigiKeyProductNumber": f"{s}-CT-ND",
                                   "ManufacturerProductNumber": s, "QuantityAvailable": 100000}
                                  for kind, s in zip(["Direct", "Parametric Equivalent", "Similar"], subs)]
    return products, substitutions


def bom_text():
    rows = ['"Reference","Qty","MPN","Manufacturer"']
    rows += [f'"R{i}","2","BENCH-{i:03d}","Bench Parts"' for i in range(LINES)]
    return "\n".join(rows) + "\n"


def run_bom(port, path, suggest):
    env = {k: v for k, v in os.environ.items() if not k.startswith(("DIGIKEY_", "ORVANE_"))}
    env["DIGIKEY_API"] = f"http://127.0.0.1:{port}"
    start = time.perf_counter()
    r = subprocess.run([BIN, "bom", path, "--boards", "10", "--suggest", str(suggest)], env=env, capture_output=True)
    took = time.perf_counter() - start
    if r.returncode != 0:
        raise RuntimeError(r.stderr.decode())
    doc = json.loads(r.stdout)
    if suggest and doc["totals"]["lines_resolved"] != LINES // RED_EVERY:
        raise RuntimeError(f"resolved {doc['totals']['lines_resolved']} red lines")
    return took


def calls(standin):
    return len([r for r in standin.requests() if r["endpoint"] in ("details", "substitutions", "search")])


def cold(standin, path, suggest):
    standin.reset()
    products, substitutions = catalogue()
    standin.set_products(products)
    standin.set_substitutions(substitutions)
    standin.set_fault("details", delay=1.0)
    standin.set_fault("substitutions", delay=1.0)
    proc, port = start_serve(standin)
    try:
        took = run_bom(port, path, suggest)
        asked = calls(standin)
        warm = [run_bom(port, path, suggest) for _ in range(20)]
        warm_calls = calls(standin) - asked
    finally:
        stop_serve(proc)
    return took, asked, warm, warm_calls


def main():
    with DigiKeyStandin() as standin, tempfile.TemporaryDirectory() as tmp:
        path = os.path.join(tmp, "bench-bom.csv")
        with open(path, "w") as f:
            f.write(bom_text())
        plain, plain_calls, plain_warm, _ = cold(standin, path, 0)
        suggested, suggested_calls, warm, warm_calls = cold(standin, path, 3)
    extra_s, extra_calls = suggested - plain, suggested_calls - plain_calls
    warm_ms = statistics.median(warm) * 1000
    plain_warm_ms = statistics.median(plain_warm) * 1000
    verdict = lambda ok: "met" if ok else "MISSED"
    append_report(
        "## Suggestions: 100 unique lines, 10 Obsolete with 3 substitutes each, DigiKey taking 1 s an answer\n\n"
        "| run | end to end | DigiKey calls | aim |\n|---|---|---|---|\n"
        f"| cold, --suggest 0 | {plain:.2f} s | {plain_calls} | |\n"
        f"| cold, --suggest 3 | {suggested:.2f} s | {suggested_calls} | "
        f"+{extra_calls} calls, +{extra_s:.2f} s (at most 40 and 5 s): {verdict(extra_calls <= 40 and extra_s <= 5)} |\n"
        f"| warm, --suggest 0 through serve (median of 20) | {plain_warm_ms:.1f} ms | | |\n"
        f"| warm, --suggest 3 through serve (median of 20) | {warm_ms:.1f} ms | {warm_calls} | "
        f"50 ms, no calls: {verdict(warm_ms <= 50 and warm_calls == 0)} |\n\n")


if __name__ == "__main__":
    main()
