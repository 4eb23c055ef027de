#!/usr/bin/env bash
# Soak: `serve` under CLIENTS keep-alive clients (wrk, bench/soak.lua: four in five requests a
# cached search, the fifth one it has never seen, which goes on to a DigiKey stand-in that takes
# DELAY seconds to answer a search), while SLOW idle and slow connections are held open from other
# loopback addresses (bench/slow_clients.py). A warm-up of WARMUP seconds, then DURATION seconds
# measured. Reports requests, failures, non-2xx answers and the resident memory of serve at start,
# after warm-up and at the end. Loopback only; stops by itself. Appends its section to $REPORT.
#   BIN=build/orvane-digikey REPORT=/tmp/r.md bench/soak.sh
# Settings: DURATION (60), WARMUP (15), CLIENTS (200), SLOW (300), DELAY (0.05).
set -euo pipefail
cd "$(dirname "$0")/.."
BIN=$(realpath "${BIN:-build/orvane-digikey}")
REPORT=${REPORT:-build/bench/report.md}
DURATION=${DURATION:-60}
WARMUP=${WARMUP:-15}
CLIENTS=${CLIENTS:-200}
SLOW=${SLOW:-300}
DELAY=${DELAY:-0.05}

for tool in wrk curl python3; do
  command -v "$tool" >/dev/null || { echo "soak: $tool is missing (scripts/install-deps --bench)" >&2; exit 1; }
done
# serve holds up to 512 sockets, the slow clients SLOW and wrk CLIENTS.
ulimit -n 4096 2>/dev/null || true

source bench/common.sh
start_standin
curl -sf -o /dev/null -X POST -d "{\"endpoint\":\"search\",\"delay\":$DELAY}" "$standin/__standin/fault"

# wrk has one address, so serve lets that address hold all its clients; the slow connections
# come from 127.0.0.2 upwards, 60 to an address, under that cap and under the default of 64 alike.
per_address=$((CLIENTS + 16))
serve_port=$(free_port)
env -i PATH="$PATH" DIGIKEY_API_ORIGIN="$standin" DIGIKEY_CLIENT_ID=soak DIGIKEY_CLIENT_SECRET=soak-secret \
  ORVANE_MAX_CONN_PER_IP=$per_address "$BIN" serve --port "$serve_port" >"$tmp/serve.log" 2>&1 &
serve_pid=$!
pids+=($serve_pid)
url=http://127.0.0.1:$serve_port
wait_http "$url/health"

searches() {  # DigiKey searches so far
  curl -s "$standin/__standin/requests" | python3 -c '
import json, sys
print(sum(r["endpoint"] == "search" for r in json.load(sys.stdin)))'
}
rss() { awk '/^VmRSS:/ {printf "%.1f", $2 / 1024}' "/proc/$serve_pid/status"; }
rss_start=$(rss)

# The cache full before the warm-up (200 entries: limits 50..249 all give the same 50 products),
# then the searches the run asks for, so memory after warm-up is memory in the steady state.
for limit in $(seq 50 249); do
  curl -sf -o /dev/null "$url/search?keyword=e&limit=$limit"
done
for path in $(grep -o '"/search?[^"]*"' bench/soak.lua | tr -d '"'); do
  curl -sf -o /dev/null "$url$path" || { echo "soak: $path failed before the run" >&2; exit 1; }
done
cache_size() {
  curl -s -X POST -d '{"action":"health"}' "$url/" | python3 -c 'import json, sys; print(json.load(sys.stdin)["cache_size"])'
}

python3 bench/slow_clients.py --port "$serve_port" --count "$SLOW" --seconds $((WARMUP + DURATION + 60)) \
  --summary "$tmp/slow.json" &
slow_pid=$!
pids+=($slow_pid)
sleep 2
searches_start=$(searches)

load() {  # seconds output
  wrk -t2 -c"$CLIENTS" -d"$1s" --timeout 30s -s bench/soak.lua "$url/" >"$2"
  grep '^SOAK ' "$2" || { echo "soak: wrk printed no summary" >&2; cat "$2" >&2; return 1; }
}
echo "warm-up: $WARMUP s"
load "$WARMUP" "$tmp/warmup.txt"
rss_warm=$(rss)
searches_warm=$(searches)
cache_warm=$(cache_size)

(while sleep 1; do rss >>"$tmp/rss.txt" && echo >>"$tmp/rss.txt"; done) &
sampler=$!
pids+=($sampler)
echo "soak: $DURATION s"
load "$DURATION" "$tmp/soak.txt"
rss_end=$(rss)
searches_end=$(searches)
cache_end=$(cache_size)
kill "$sampler"
rss_peak=$(sort -g "$tmp/rss.txt" | tail -1)

kill -TERM "$slow_pid"
wait "$slow_pid" || true
health=$(curl -s -o /dev/null -w '%{http_code}' "$url/health")
kill -0 "$serve_pid" || { echo "soak: serve is gone" >&2; cat "$tmp/serve.log" >&2; exit 1; }

field() {  # file name
  grep '^SOAK ' "$1" | tr ' ' '\n' | awk -F= -v k="$2" '$1 == k {print $2}'
}
failures() { echo $(($(field "$1" connect) + $(field "$1" read) + $(field "$1" write) + $(field "$1" timeout))); }
row() {  # label file searches
  echo "| $1 | $(field "$2" requests) | $3 | $(failures "$2") ($(field "$2" connect)/$(field "$2" read)/$(field "$2" write)/$(field "$2" timeout)) | $(field "$2" non2xx) | $(field "$2" p50_ms) | $(field "$2" p99_ms) | $(field "$2" max_ms) |"
}
slow() {  # keys into the slow clients' summary
  python3 -c $'import json, sys\nv = json.load(open(sys.argv[1]))\nfor k in sys.argv[2:]: v = v[k]\nprint(v)' "$tmp/slow.json" "$@"
}
growth=$(awk -v a="$rss_end" -v b="$rss_warm" 'BEGIN {printf "%.1f", a - b}')
verdict() { if awk "BEGIN {exit !($1)}"; then echo "met"; else echo "missed"; fi; }
failed=$(($(failures "$tmp/soak.txt") + $(field "$tmp/soak.txt" non2xx)))

{
  echo "## Soak: serve under load with idle and slow connections"
  echo
  echo "wrk -t2 -c$CLIENTS --timeout 30s with \`bench/soak.lua\` from 127.0.0.1: four requests in five one of five cached"
  echo "searches, the fifth a search never seen before (50 products), which serve sends on to the DigiKey stand-in, made"
  echo "to take $DELAY s per search. Meanwhile $SLOW connections from 127.0.0.2 upwards (60 an address) are held open, a"
  echo "third idle, a third dribbling a request head, a third dribbling a body, each reopened as soon as serve cuts it"
  echo "off. serve runs with ORVANE_MAX_CONN_PER_IP=$per_address, since wrk has one address. The cache is filled first"
  echo "(200 entries), then a warm-up of ${WARMUP} s, then ${DURATION} s measured."
  echo
  echo "| phase | requests | DigiKey searches | failed (connect/read/write/timeout) | non-2xx | p50 ms | p99 ms | max ms |"
  echo "|---|---|---|---|---|---|---|---|"
  row "warm-up ${WARMUP} s" "$tmp/warmup.txt" "$((searches_warm - searches_start))"
  row "soak ${DURATION} s" "$tmp/soak.txt" "$((searches_end - searches_warm))"
  echo
  echo "- VmRSS of serve: **$rss_start MB** at start, **$rss_warm MB** after warm-up, **$rss_end MB** at the end"
  echo "  (highest sampled during the soak: $rss_peak MB; cached answers $cache_warm after warm-up, $cache_end at the end);"
  echo "  growth after warm-up $growth MB; every 10 s of the soak: $(awk 'NR % 10 == 0' "$tmp/rss.txt" | tr '\n' ' ')MB"
  echo "  (aim: none, within 2 MB counted as none: $(verdict "$growth <= 2"))"
  echo "- failed requests and non-2xx answers in the soak: **$failed** (aim: 0, $(verdict "$failed == 0"))"
  echo "- slow connections cut off by serve and reopened: $(slow cut_off idle) idle (idle timeout),"
  echo "  $(slow cut_off slow_head) slow heads (head deadline), $(slow cut_off slow_body) slow bodies (body pace);"
  echo "  failed reopenings: $(slow reopen_failures)"
  echo "- serve answered /health with $health after the run"
  echo
} >>"$REPORT"
echo "soak: $failed failed, RSS $rss_start -> $rss_warm -> $rss_end MB"
