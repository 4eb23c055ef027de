#!/usr/bin/env bash
# A cached search answer (50 components) from `serve` against the same bytes as a static
# file from nginx with one worker, and from `serve --cache sqlite:FILE` (whose hits come from
# memory too), all under wrk on loopback in one run; then the resident memory of `serve`
# holding a full cache. Appends its section to $REPORT.
#   BIN=build/orvane-digikey REPORT=/tmp/r.md bench/compare-serve-nginx.sh
# Settings: ROUNDS (3), DURATION (5s), CONNECTIONS (32).
set -euo pipefail
cd "$(dirname "$0")/.."
BIN=$(realpath "${BIN:-build/orvane-digikey}")
REPORT=${REPORT:-build/bench/report.md}
ROUNDS=${ROUNDS:-3}
DURATION=${DURATION:-5s}
CONNECTIONS=${CONNECTIONS:-32}

for tool in wrk nginx curl python3; do
  command -v "$tool" >/dev/null || { echo "compare-serve-nginx: $tool is missing (scripts/install-deps --bench)" >&2; exit 1; }
done

tmp=$(mktemp -d /tmp/serve-bench.XXXXXX)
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
  echo "compare-serve-nginx: nothing answers $1" >&2; return 1
}

# DigiKey stand-in with its 50-product fixture; every product matches the keyword "e".
python3 tests/integration/digikey_standin.py --port 0 >"$tmp/standin.port" &
pids+=($!)
for _ in $(seq 200); do [[ -s $tmp/standin.port ]] && break; sleep 0.05; done
standin_port=$(head -1 "$tmp/standin.port")

start_serve() {  # cache URL; sets serve_port and serve_pid
  serve_port=$(free_port)
  env -i PATH="$PATH" DIGIKEY_API_ORIGIN="http://127.0.0.1:$standin_port" DIGIKEY_CLIENT_ID=bench \
    DIGIKEY_CLIENT_SECRET=bench-secret "$BIN" serve --port "$serve_port" --cache "$1" >>"$tmp/serve.log" 2>&1 &
  serve_pid=$!
  pids+=($serve_pid)
  wait_http "http://127.0.0.1:$serve_port/health"
}
start_serve "sqlite:$tmp/cache.db"
sqlite_port=$serve_port
start_serve memory:

path="/search?keyword=e&limit=50"
mkdir -p "$tmp/www/search"
curl -sf -o "$tmp/answer.json" "http://127.0.0.1:$serve_port$path"
components=$(python3 -c 'import json,sys; print(len(json.load(open(sys.argv[1]))["components"]))' "$tmp/answer.json")
[[ $components == 50 ]] || { echo "compare-serve-nginx: expected 50 components, got $components" >&2; exit 1; }
cp "$tmp/answer.json" "$tmp/www/answer.json"
bytes=$(stat -c %s "$tmp/answer.json")
chmod -R a+rX "$tmp"

nginx_port=$(free_port)
cat >"$tmp/nginx.conf" <<EOF
worker_processes 1;
daemon off;
pid $tmp/nginx.pid;
error_log $tmp/nginx-error.log;
events { worker_connections 1024; }
http {
  access_log off;
  sendfile on;
  tcp_nopush on;
  keepalive_requests 1000000;
  client_body_temp_path $tmp/body;
  proxy_temp_path $tmp/proxy;
  fastcgi_temp_path $tmp/fastcgi;
  uwsgi_temp_path $tmp/uwsgi;
  scgi_temp_path $tmp/scgi;
  server {
    listen 127.0.0.1:$nginx_port;
    root $tmp/www;
    default_type application/json;
  }
}
EOF
nginx -e "$tmp/nginx-error.log" -c "$tmp/nginx.conf" -p "$tmp" &
pids+=($!)
wait_http "http://127.0.0.1:$nginx_port/answer.json"
cmp -s "$tmp/answer.json" <(curl -sf "http://127.0.0.1:$nginx_port/answer.json") ||
  { echo "compare-serve-nginx: nginx serves other bytes" >&2; exit 1; }
cmp -s "$tmp/answer.json" <(curl -sf "http://127.0.0.1:$serve_port$path") ||
  { echo "compare-serve-nginx: a cached answer differs from the first" >&2; exit 1; }
curl -sf -o /dev/null "http://127.0.0.1:$sqlite_port$path"
cmp -s "$tmp/answer.json" <(curl -sf "http://127.0.0.1:$sqlite_port$path") ||
  { echo "compare-serve-nginx: serve --cache sqlite: answers otherwise" >&2; exit 1; }
if grep -q WARN "$tmp/serve.log"; then cat "$tmp/serve.log" >&2; exit 1; fi

rps() {  # url
  wrk -t1 -c"$CONNECTIONS" -d"$DURATION" "$1" | awk '/^Requests\/sec:/ {print $2} /Non-2xx/ {print "non-2xx" > "/dev/stderr"}'
}
serve_runs=() nginx_runs=() sqlite_runs=()
measure() {  # which
  case $1 in
    serve) serve_runs+=("$(rps "http://127.0.0.1:$serve_port$path")") ;;
    nginx) nginx_runs+=("$(rps "http://127.0.0.1:$nginx_port/answer.json")") ;;
    sqlite) sqlite_runs+=("$(rps "http://127.0.0.1:$sqlite_port$path")") ;;
  esac
}
for round in $(seq "$ROUNDS"); do
  # Who goes first rotates, so none always meets a machine fresh from idling.
  case $((round % 3)) in
    1) order="serve nginx sqlite" ;;
    2) order="nginx sqlite serve" ;;
    0) order="sqlite serve nginx" ;;
  esac
  for which in $order; do measure "$which"; done
  echo "round $round: serve ${serve_runs[-1]} req/s, nginx ${nginx_runs[-1]} req/s, serve sqlite: ${sqlite_runs[-1]} req/s"
done
median() { printf '%s\n' "$@" | sort -g | awk '{v[NR]=$1} END {print (NR % 2) ? v[(NR+1)/2] : (v[NR/2] + v[NR/2+1]) / 2}'; }
serve_median=$(median "${serve_runs[@]}")
nginx_median=$(median "${nginx_runs[@]}")
sqlite_median=$(median "${sqlite_runs[@]}")
ratio=$(awk -v a="$serve_median" -v b="$nginx_median" 'BEGIN {printf "%.2f", a / b}')
sqlite_ratio=$(awk -v a="$sqlite_median" -v b="$serve_median" 'BEGIN {printf "%.2f", a / b}')
searches=$(curl -s "http://127.0.0.1:$standin_port/__standin/requests" | python3 -c '
import json, sys
print(sum(r["endpoint"] == "search" and json.loads(r["body"]).get("Keywords") == "e" for r in json.load(sys.stdin)))')

# A full cache: 200 distinct keys (limits 50..249 are all clamped to 50 products).
for limit in $(seq 50 249); do
  curl -sf -o /dev/null "http://127.0.0.1:$serve_port/search?keyword=e&limit=$limit"
done
cache_size=$(curl -s -X POST -d '{"action":"health"}' "http://127.0.0.1:$serve_port/" |
  python3 -c 'import json,sys; print(json.load(sys.stdin)["cache_size"])')
# The answers sit in mapped memory files, populated, so they count in VmRSS (as RssShmem).
rss_mb=$(awk '/^VmRSS:/ {printf "%.1f", $2 / 1024}' "/proc/$serve_pid/status")
shmem_mb=$(awk '/^RssShmem:/ {printf "%.1f", $2 / 1024}' "/proc/$serve_pid/status")
echo "serve/nginx = $ratio; sqlite:/memory: = $sqlite_ratio; VmRSS with $cache_size cached answers: $rss_mb MB ($shmem_mb MB answers)"

verdict() { if awk -v a="$1" -v b="$2" 'BEGIN {exit !(a >= b)}'; then echo "met"; else echo "missed"; fi; }
{
  echo "## serve vs nginx: a cached search answer"
  echo
  echo "One cached answer of $components components ($bytes bytes), \`GET $path\` from \`serve\` (\`--cache memory:\`), the"
  echo "same bytes as a static file from nginx (one worker, access log off, sendfile, TCP_NOPUSH), and from \`serve --cache"
  echo "sqlite:FILE\`; wrk -t1 -c$CONNECTIONS -d$DURATION on loopback, rotating (each goes first in turn), $ROUNDS rounds each."
  echo "DigiKey saw $searches search request(s) for all of them."
  echo
  echo "| round | serve req/s | nginx req/s | serve --cache sqlite: req/s |"
  echo "|---|---|---|---|"
  for i in "${!serve_runs[@]}"; do
    echo "| $((i + 1)) | ${serve_runs[$i]} | ${nginx_runs[$i]} | ${sqlite_runs[$i]} |"
  done
  echo "| median | $serve_median | $nginx_median | $sqlite_median |"
  echo
  echo "- serve / nginx: **$ratio** (aim: at least 1.00, $(verdict "$ratio" 1))"
  echo "- serve --cache sqlite: / memory: **$sqlite_ratio** (aim: at least 0.90, $(verdict "$sqlite_ratio" 0.9)); the"
  echo "  write a miss adds is \`BM_SqliteSave\` in the sqlite_store_bench section (aim: under 2 ms)"
  echo "- VmRSS of serve holding $cache_size cached answers of 50 components: **$rss_mb MB**, of which $shmem_mb MB"
  echo "  are the answers' mapped memory files (aim: at most 32 MB, $(verdict 32 "$rss_mb"))"
  echo
} >>"$REPORT"
