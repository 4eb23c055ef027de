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
  --summary "$tmp/slow.json" 2>"$tmp/slow.log" &
slow_pid=$!
pids+=($slow_pid)
sleep 2
searches_start=$(searches)

# One wrk run throughout, so that memory is read with the same connections open: after the
# warm-up and in the last second of the run.
total=$((WARMUP + DURATION))
(
  for second in $(seq "$total"); do
    sleep 1
    echo "$second $(rss)"
    if ((second == WARMUP)); then cache_size >"$tmp/cache_warm"; fi
  done
) >"$tmp/rss.txt" &
sampler=$!
pids+=($sampler)
echo "soak: $WARMUP s warm-up, then $DURATION s"
wrk -t2 -c"$CLIENTS" -d"${total}s" --timeout 30s -s bench/soak.lua "$url/" >"$tmp/wrk.txt"
grep '^SOAK ' "$tmp/wrk.txt" || { echo "soak: wrk printed no summary" >&2; cat "$tmp/wrk.txt" >&2; exit 1; }
wait "$sampler" || true
searches_end=$(searches)
cache_end=$(cache_size)
rss_at() { awk -v s="$1" '$1 == s {print $2}' "$tmp/rss.txt"; }
rss_warm=$(rss_at "$WARMUP")
rss_end=$(rss_at $((total - 1)))
rss_peak=$(awk -v w="$WARMUP" '$1 >= w {print $2}' "$tmp/rss.txt" | sort -g | tail -1)
rss_trend=$(awk -v w="$WARMUP" '$1 >= w && ($1 - w) % 10 == 0 {printf "%s ", $2}' "$tmp/rss.txt")

kill -TERM "$slow_pid" 2>/dev/null || true
wait "$slow_pid" || true
[[ -s $tmp/slow.json ]] || { echo "soak: the slow clients failed" >&2; cat "$tmp/slow.log" >&2; exit 1; }
health=$(curl -s -o /dev/null -w '%{http_code}' "$url/health")
kill -0 "$serve_pid" || { echo "soak: serve is gone" >&2; cat "$tmp/serve.log" >&2; exit 1; }

field() {  # name
  grep '^SOAK ' "$tmp/wrk.txt" | tr ' ' '\n' | awk -F= -v k="$1" '$1 == k {print $2}'
}
failures=$(($(field connect) + $(field read) + $(field write) + $(field timeout)))
slow() {  # keys into the slow clients' summary
  python3 -c $'import json, sys\nv = json.load(open(sys.argv[1]))\nfor k in sys.argv[2:]: v = v[k]\nprint(v)' "$tmp/slow.json" "$@"
}
growth=$(awk -v a="$rss_end" -v b="$rss_warm" 'BEGIN {printf "%.1f", a - b}')
verdict() { if awk "BEGIN {exit !($1)}"; then echo "met"; else echo "missed"; fi; }
failed=$((failures + $(field non2xx)))

{
  echo "## Soak: serve under load with idle and slow connections"
  echo
  echo "wrk -t2 -c$CLIENTS --timeout 30s with \`bench/soak.lua\` from 127.0.0.1: four requests in five one of five cached"
  echo "searches, the fifth a search never seen before (50 products), which serve sends on to the DigiKey stand-in, made"
  echo "to take $DELAY s per search. Meanwhile $SLOW connections from 127.0.0.2 upwards (60 an address) are held open, a"
  echo "third idle, a third dribbling a request head, a third dribbling a body, each reopened as soon as serve cuts it"
  echo "off. serve runs with ORVANE_MAX_CONN_PER_IP=$per_address, since wrk has one address. The cache is filled first"
  echo "(200 entries); then one wrk run of $total s: a warm-up of ${WARMUP} s, then ${DURATION} s measured."
  echo
  echo "| requests | DigiKey searches | failed (connect/read/write/timeout) | non-2xx | p50 ms | p99 ms | max ms |"
  echo "|---|---|---|---|---|---|---|"
  echo "| $(field requests) | $((searches_end - searches_start)) | $failures ($(field connect)/$(field read)/$(field write)/$(field timeout)) | $(field non2xx) | $(field p50_ms) | $(field p99_ms) | $(field max_ms) |"
  echo
  echo "- VmRSS of serve: **$rss_start MB** at start, **$rss_warm MB** after the warm-up, **$rss_end MB** at the end"
  echo "  (every 10 s from the warm-up on: ${rss_trend}MB; highest $rss_peak MB; cached answers $(cat "$tmp/cache_warm") after"
  echo "  the warm-up, $cache_end at the end); growth after the warm-up $growth MB"
  echo "  (aim: none, within 2 MB counted as none: $(verdict "$growth <= 2"))"
  echo "- failed requests and non-2xx answers: **$failed** (aim: 0, $(verdict "$failed == 0"))"
  echo "- slow connections cut off by serve and reopened: $(slow cut_off idle) idle (idle timeout),"
  echo "  $(slow cut_off slow_head) slow heads (head deadline), $(slow cut_off slow_body) slow bodies (body pace);"
  echo "  failed reopenings: $(slow reopen_failures)"
  echo "- serve answered /health with $health after the run"
  echo
} >>"$REPORT"
echo "soak: $failed failed, RSS $rss_start -> $rss_warm -> $rss_end MB"
