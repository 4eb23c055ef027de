#!/usr/bin/env python3
"""The MCP face. (1) From spawning `orvane-digikey mcp` to the answer of its first tools/call, a search_parts that
a warm serve holds in memory, against a minimal server written with the official TypeScript SDK that answers
initialize and one constant tool (the yardstick an agent's user would otherwise run); aims: 20 ms median and at
most 0.1 of the yardstick. (2) The same cached search as POST /mcp against GET /search on serve under wrk; aim: at
least 0.5 of GET's requests per second."""
import json
import os
import shutil
import statistics
import subprocess
import tempfile
import time
import urllib.request

from benchlib import BIN, ROOT, DigiKeyStandin, append_report, start_serve, stop_serve

SPAWNS = int(os.environ.get("SPAWNS", "40"))
DURATION = os.environ.get("DURATION", "5s")
CONNECTIONS = os.environ.get("CONNECTIONS", "32")
ROUNDS = int(os.environ.get("ROUNDS", "2"))

INITIALIZE = {"jsonrpc": "2.0", "id": 0, "method": "initialize",
              "params": {"protocolVersion": "2025-11-25", "capabilities": {},
                         "clientInfo": {"name": "bench", "version": "1"}}}
INITIALIZED = {"jsonrpc": "2.0", "method": "notifications/initialized"}
CALL = {"jsonrpc": "2.0", "id": 1, "method": "tools/call",
        "params": {"name": "search_parts", "arguments": {"keyword": "e", "limit": 10}}}


def first_call_ms(command, env):
    """Spawns the server, sends initialize, initialized and the call at once (as a client that does not wait),
    and times until the call's answer is read; then closes its input and waits for it to end."""
    messages = "".join(json.dumps(m) + "\n" for m in (INITIALIZE, INITIALIZED, CALL)).encode()
    start = time.perf_counter()
    proc = subprocess.Popen(command, env=env, stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                            stderr=subprocess.DEVNULL)
    proc.stdin.write(messages)
    proc.stdin.flush()
    while True:
        line = proc.stdout.readline()
        if not line:
            raise RuntimeError(f"{command[0]} ended before answering the call")
        answer = json.loads(line)
        if answer.get("id") == 1:
            took = (time.perf_counter() - start) * 1000
            break
    if answer.get("result", {}).get("isError") or "error" in answer:
        raise RuntimeError(f"{command[0]}: {line.decode()[:300]}")
    proc.stdin.close()
    proc.wait(timeout=10)
    return took


def wrk_rps(url, lua=None):
    args = ["wrk", "-t2", f"-c{CONNECTIONS}", f"-d{DURATION}", url]
    if lua:
        args[1:1] = ["-s", lua]
    out = subprocess.run(args, check=True, capture_output=True, text=True).stdout
    for line in out.splitlines():
        if line.startswith("Requests/sec:"):
            return float(line.split()[1])
    raise RuntimeError("wrk printed no rate:\n" + out)


def main():
    for tool in ("node", "wrk"):
        if not shutil.which(tool):
            raise SystemExit(f"compare-mcp: {tool} is missing (scripts/install-deps --bench)")
    with DigiKeyStandin() as standin, tempfile.TemporaryDirectory() as tmp:
        proc, port = start_serve(standin)
        base = f"http://127.0.0.1:{port}"
        try:
            urllib.request.urlopen(f"{base}/search?keyword=e&limit=10").read()  # DigiKey asked once; then memory
            env = {k: v for k, v in os.environ.items() if not k.startswith(("DIGIKEY_", "ORVANE_"))}
            env["DIGIKEY_API"] = base
            ours_cmd = [BIN, "mcp"]
            yard_cmd = ["node", os.path.join(ROOT, "bench", "mcp-yardstick.mjs")]
            first_call_ms(ours_cmd, env), first_call_ms(yard_cmd, env)  # file caches warm
            ours, yard = [], []
            for _ in range(SPAWNS):  # side by side, alternating
                ours.append(first_call_ms(ours_cmd, env))
                yard.append(first_call_ms(yard_cmd, env))
            asked = len(standin.requests("search"))

            lua = os.path.join(tmp, "mcp.lua")
            with open(lua, "w") as f:
                f.write('wrk.method = "POST"\nwrk.headers["Content-Type"] = "application/json"\n'
                        'wrk.headers["Accept"] = "application/json, text/event-stream"\n'
                        f"wrk.body = {json.dumps(json.dumps(CALL))}\n")
            check = urllib.request.Request(f"{base}/mcp", data=json.dumps(CALL).encode(),
                                           headers={"Content-Type": "application/json"})
            answer = json.loads(urllib.request.urlopen(check).read())
            if len(answer["result"]["structuredContent"]["components"]) == 0:
                raise RuntimeError("POST /mcp found nothing")
            get_rates, mcp_rates = [], []
            for _ in range(ROUNDS):
                get_rates.append(wrk_rps(f"{base}/search?keyword=e&limit=10"))
                mcp_rates.append(wrk_rps(f"{base}/mcp", lua))
            asked_after = len(standin.requests("search"))
        finally:
            stop_serve(proc)
    ours_ms, yard_ms = statistics.median(ours), statistics.median(yard)
    get_rps, mcp_rps = statistics.median(get_rates), statistics.median(mcp_rates)
    verdict = lambda ok: "met" if ok else "MISSED"
    append_report(
        "## MCP: first tools/call after spawning, and POST /mcp against GET /search\n\n"
        f"Median of {SPAWNS} spawns each, alternating; the search answer is in serve's memory "
        f"(DigiKey asked {asked} time(s) before the spawns, {asked_after - asked} after).\n\n"
        "| server | spawn to first tools/call answer (median) | p90 |\n|---|---|---|\n"
        f"| orvane-digikey mcp (through serve) | {ours_ms:.1f} ms | {sorted(ours)[int(len(ours) * 0.9)]:.1f} ms |\n"
        f"| TypeScript SDK minimal server (constant tool) | {yard_ms:.1f} ms | {sorted(yard)[int(len(yard) * 0.9)]:.1f} ms |\n\n"
        f"Ratio {ours_ms / yard_ms:.3f} (aim 0.1: {verdict(ours_ms / yard_ms <= 0.1)}); "
        f"20 ms aim: {verdict(ours_ms <= 20)}.\n\n"
        f"| route (cached search, wrk {CONNECTIONS} connections, {DURATION}, median of {ROUNDS}) | requests/s |\n"
        f"|---|---|\n| GET /search | {get_rps:,.0f} |\n| POST /mcp tools/call search_parts | {mcp_rps:,.0f} |\n\n"
        f"Ratio {mcp_rps / get_rps:.2f} (aim at least 0.5: {verdict(mcp_rps / get_rps >= 0.5)}).\n\n")


if __name__ == "__main__":
    main()
