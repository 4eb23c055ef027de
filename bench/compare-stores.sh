#!/usr/bin/env bash
# A cached search answer (50 components) from `serve --cache memory:` against `serve --cache sqlite:FILE`, both
# under wrk on loopback in one run, alternating. A hit comes from memory with either store, so the file should
# cost the cached path nothing. Appends its section to $REPORT.
#   BIN=build/orvane-digikey REPORT=/tmp/r.md bench/compare-stores.sh
# Settings: ROUNDS (3), DURATION (5s), CONNECTIONS (32).
set -euo pipefail
cd "$(dirname "$0")/.."
BIN=$(realpath "${BIN:-build/orvane-digikey}")
REPORT=${REPORT:-build/bench/report.md}
ROUNDS=${ROUNDS:-3}
DURATION=${DURATION:-5s}
CONNECTIONS=${CONNECTIONS:-32}

for tool in wrk curl python3; do
  command -v "$tool" >/dev/null || { echo "compare-stores: $tool is missing (scripts/install-deps --bench)" >&2; exit 1; }
done

tmp=$(mktemp -d /tmp/stores-bench.XXXXXX)
pids=()
cleanup() {
  for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null || true; done
  for pid in "${pids[@]}"; do wait "$pid" 2>/dev/null || true; done
  rm -rf "$tmp"
}
trap cleanup EXIT

free_port() { python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1",0)); print(s.getsockname()[1])'; }
wait_http() {  # url
  for _ in $(seq 200); do curl -s -o /dev/null "$1" && return 0; sleep 0.05; done
  echo "compare-stores: nothing answers $1" >&2; return 1
}

python3 tests/integration/digikey_standin.py --port 0 >"$tmp/standin.port" &
pids+=($!)
for _ in $(seq 200); do [[ -s $tmp/standin.port ]] && break; sleep 0.05; done
standin_port=$(head -1 "$tmp/standin.port")

start_serve() {  # cache URL; prints the port
  local port
  port=$(free_port)
  env -i PATH="$PATH" DIGIKEY_API_ORIGIN="http://127.0.0.1:$standin_port" DIGIKEY_CLIENT_ID=bench \
    DIGIKEY_CLIENT_SECRET=bench-secret "$BIN" serve --port "$port" --cache "$1" >>"$tmp/serve.log" 2>&1 &
  pids+=($!)
  echo "$port"
}
memory_port=$(start_serve memory:)
sqlite_port=$(start_serve "sqlite:$tmp/cache.db")
path="/search?keyword=e&limit=50"
for port in "$memory_port" "$sqlite_port"; do
  wait_http "http://127.0.0.1:$port/metrics"
  curl -sf -o "$tmp/answer-$port.json" "http://127.0.0.1:$port$path"
done
cmp -s "$tmp/answer-$memory_port.json" "$tmp/answer-$sqlite_port.json" ||
  { echo "compare-stores: the two stores answer differently" >&2; exit 1; }
bytes=$(stat -c %s "$tmp/answer-$memory_port.json")
if grep -q WARN "$tmp/serve.log"; then cat "$tmp/serve.log" >&2; exit 1; fi

rps() {  # url
  wrk -t1 -c"$CONNECTIONS" -d"$DURATION" "$1" | awk '/^Requests\/sec:/ {print $2} /Non-2xx/ {print "non-2xx" > "/dev/stderr"}'
}
memory_runs=() sqlite_runs=()
for round in $(seq "$ROUNDS"); do
  if ((round % 2)); then
    memory_runs+=("$(rps "http://127.0.0.1:$memory_port$path")")
    sqlite_runs+=("$(rps "http://127.0.0.1:$sqlite_port$path")")
  else
    sqlite_runs+=("$(rps "http://127.0.0.1:$sqlite_port$path")")
    memory_runs+=("$(rps "http://127.0.0.1:$memory_port$path")")
  fi
  echo "round $round: memory ${memory_runs[-1]} req/s, sqlite ${sqlite_runs[-1]} req/s"
done
median() { printf '%s\n' "$@" | sort -g | awk '{v[NR]=$1} END {print (NR % 2) ? v[(NR+1)/2] : (v[NR/2] + v[NR/2+1]) / 2}'; }
memory_median=$(median "${memory_runs[@]}")
sqlite_median=$(median "${sqlite_runs[@]}")
ratio=$(awk -v a="$sqlite_median" -v b="$memory_median" 'BEGIN {printf "%.2f", a / b}')
searches=$(curl -s "http://127.0.0.1:$standin_port/__standin/requests" | python3 -c '
import json, sys
print(sum(r["endpoint"] == "search" for r in json.load(sys.stdin)))')
echo "sqlite/memory = $ratio"

verdict() { if awk -v a="$1" -v b="$2" 'BEGIN {exit !(a >= b)}'; then echo "met"; else echo "missed"; fi; }
{
  echo "## Cached answers: sqlite: against memory:"
  echo
  echo "One cached answer of 50 components ($bytes bytes), \`GET $path\` from \`serve --cache memory:\` and from"
  echo "\`serve --cache sqlite:FILE\`; wrk -t1 -c$CONNECTIONS -d$DURATION on loopback, alternating, $ROUNDS rounds each."
  echo "DigiKey saw $searches search request(s) in all."
  echo
  echo "| round | memory: req/s | sqlite: req/s |"
  echo "|---|---|---|"
  for i in "${!memory_runs[@]}"; do echo "| $((i + 1)) | ${memory_runs[$i]} | ${sqlite_runs[$i]} |"; done
  echo "| median | $memory_median | $sqlite_median |"
  echo
  echo "- sqlite: / memory: **$ratio** (aim: at least 0.90, $(verdict "$ratio" 0.9)); the write a miss adds is"
  echo "  \`BM_SqliteSave\` less \`BM_MemorySave\` in the sqlite_store_bench section (aim: under 2 ms)."
  echo
} >>"$REPORT"
