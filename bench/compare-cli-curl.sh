#!/usr/bin/env bash
# A one-shot search through a warm serve, against curl | jq fetching the same cached answer.
set -euo pipefail
cd "$(dirname "$0")/.."
BIN=${BIN:-build/orvane-digikey}
REPORT=${REPORT:-build/bench/report.md}
tmp=$(mktemp -d)
pids=()
cleanup() { kill "${pids[@]}" 2>/dev/null || true; wait 2>/dev/null || true; rm -rf "$tmp"; }
trap cleanup EXIT

free_port() { python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1",0)); print(s.getsockname()[1])'; }

python3 tests/integration/digikey_standin.py --port 0 >"$tmp/standin.out" 2>/dev/null &
pids+=($!)
for _ in $(seq 100); do [[ -s "$tmp/standin.out" ]] && break; sleep 0.05; done
standin_port=$(head -n1 "$tmp/standin.out")

port=$(free_port)
DIGIKEY_API_ORIGIN=http://127.0.0.1:$standin_port DIGIKEY_CLIENT_ID=bench DIGIKEY_CLIENT_SECRET=bench \
  "$BIN" serve --port "$port" >/dev/null 2>&1 &
pids+=($!)
base=http://127.0.0.1:$port
for _ in $(seq 100); do curl -sf "$base/health" >/dev/null && break; sleep 0.05; done
curl -sf "$base/search?keyword=LM317" >/dev/null  # warm the cache

hyperfine --style none --warmup 10 --runs 200 --export-json "$tmp/h.json" \
  -n orvane-digikey "$BIN search LM317 --api $base" \
  -n "curl | jq" "curl -s '$base/search?keyword=LM317' | jq ." >"$tmp/h.txt"

python3 - "$tmp/h.json" >>"$REPORT" <<'PY'
import json, sys
r = {x["command"]: x for x in json.load(open(sys.argv[1]))["results"]}
ours, theirs = r["orvane-digikey"], r["curl | jq"]
print("## One-shot search through a warm serve vs curl | jq (hyperfine)\n")
print("| command | mean | stddev | min |")
print("|---|---|---|---|")
for name, x in (("orvane-digikey search LM317 --api URL", ours), ("curl -s URL/search?keyword=LM317 \\| jq .", theirs)):
    print(f"| {name} | {x['mean']*1000:.2f} ms | {x['stddev']*1000:.2f} ms | {x['min']*1000:.2f} ms |")
print(f"\nRatio (curl | jq mean / orvane-digikey mean): **{theirs['mean']/ours['mean']:.2f}x** "
      "(above 1 means orvane-digikey is faster). Aim: at least 1.\n")
PY
tail -n 8 "$REPORT"
