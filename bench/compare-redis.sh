#!/usr/bin/env bash
# Cached search answers (50 components) through a Redis store against memory:, under wrk on loopback in one run:
# one `serve --cache memory:`; one `serve --cache redis://...` (a hit comes from its memory copy); three of them
# behind nginx with contrib/nginx/orvane-digikey.conf (and, as the proxy's yardstick, the memory: one behind
# nginx too); and one instance whose every answer is read from Redis
# (1,000 answers stored by others, asked in turn, more than its memory copy holds). Appends its section to $REPORT.
#   BIN=build/orvane-digikey REPORT=/tmp/r.md bench/compare-redis.sh
# Settings: ROUNDS (3), DURATION (5s), CONNECTIONS (32).
set -euo pipefail
cd "$(dirname "$0")/.."
BIN=$(realpath "${BIN:-build/orvane-digikey}")
REPORT=${REPORT:-build/bench/report.md}
ROUNDS=${ROUNDS:-3}
DURATION=${DURATION:-5s}
CONNECTIONS=${CONNECTIONS:-32}
KEYS=1000

for tool in wrk nginx redis-server curl python3; do
  command -v "$tool" >/dev/null || { echo "compare-redis: $tool is missing (scripts/install-deps --bench)" >&2; exit 1; }
done

source bench/common.sh
start_standin

redis_port=$(free_port)
redis-server --port "$redis_port" --bind 127.0.0.1 --save '' --appendonly no --dir "$tmp" >"$tmp/redis.log" 2>&1 &
pids+=($!)
for _ in $(seq 200); do redis-cli -p "$redis_port" ping >/dev/null 2>&1 && break; sleep 0.05; done

start_serve() {  # port, cache URL
  env -i PATH="$PATH" DIGIKEY_API_ORIGIN="$standin" DIGIKEY_CLIENT_ID=bench \
    DIGIKEY_CLIENT_SECRET=bench-secret "$BIN" serve --port "$1" --cache "$2" >>"$tmp/serve.log" 2>&1 &
  pids+=($!)
  wait_http "http://127.0.0.1:$1/metrics"
}
memory_port=$(free_port)
start_serve "$memory_port" memory:
redis_ports=()
for i in 1 2 3 4; do
  redis_ports+=("$(free_port)")
  start_serve "${redis_ports[-1]}" "redis://127.0.0.1:$redis_port"
done
# Instances 1 to 3 go behind nginx; 4 reads answers that others stored from Redis.

nginx_port=$(free_port)
reference_port=$(free_port)
sed -e "s/listen 8700;/listen 127.0.0.1:$nginx_port;/" -e "s/127.0.0.1:8777/127.0.0.1:${redis_ports[0]}/" \
  -e "s/127.0.0.1:8778/127.0.0.1:${redis_ports[1]}/" -e "s/127.0.0.1:8779/127.0.0.1:${redis_ports[2]}/" \
  contrib/nginx/orvane-digikey.conf >"$tmp/upstream.conf"
cat >"$tmp/nginx.conf" <<CONF
worker_processes 1;
daemon off;
pid $tmp/nginx.pid;
error_log $tmp/nginx-error.log;
events { worker_connections 1024; }
http {
  access_log off;
  keepalive_requests 1000000;
  client_body_temp_path $tmp/body;
  proxy_temp_path $tmp/proxy;
  fastcgi_temp_path $tmp/fastcgi;
  uwsgi_temp_path $tmp/uwsgi;
  scgi_temp_path $tmp/scgi;
  include $tmp/upstream.conf;
  # The yardstick for what the proxy itself costs: the memory: instance alone behind the same proxy settings.
  upstream reference { server 127.0.0.1:$memory_port; keepalive 32; }
  server {
    listen 127.0.0.1:$reference_port;
    location / { proxy_pass http://reference; proxy_http_version 1.1; proxy_set_header Connection ""; }
  }
}
CONF
nginx -e "$tmp/nginx-error.log" -c "$tmp/nginx.conf" -p "$tmp" &
pids+=($!)
wait_http "http://127.0.0.1:$nginx_port/metrics"

path="/search?keyword=e&limit=50"
curl -sf -o "$tmp/answer.json" "http://127.0.0.1:$memory_port$path"
for port in "${redis_ports[@]:0:3}" "$nginx_port"; do
  cmp -s "$tmp/answer.json" <(curl -sf "http://127.0.0.1:$port$path") ||
    { echo "compare-redis: port $port answers differently" >&2; exit 1; }
done
bytes=$(stat -c %s "$tmp/answer.json")
# KEYS answers as another instance would have stored them (limits 50 and beyond all give 50 products); asking
# DigiKey for them would take longer than the shared quota allows in a minute.
python3 - "$tmp/answer.json" "$KEYS" >"$tmp/answers.resp" <<'PY'
import sys, time
text = open(sys.argv[1], "rb").read()
value = str(int(time.time() * 1000)).encode() + b"\n" + text
for limit in range(50, 50 + int(sys.argv[2])):
    words = [b"SET", f"orvane-digikey:v1:answer:s:e:{limit}:false".encode(), value, b"PX", b"3600000"]
    sys.stdout.buffer.write(b"*%d\r\n" % len(words) + b"".join(b"$%d\r\n%s\r\n" % (len(w), w) for w in words))
PY
redis-cli -p "$redis_port" --pipe <"$tmp/answers.resp" >/dev/null
cat >"$tmp/cycle.lua" <<LUA
local n = 0
request = function()
  n = n + 1
  return wrk.format("GET", "/search?keyword=e&limit=" .. (50 + n % $KEYS))
end
LUA
searches_before=$(curl -s "$standin/__standin/requests" | python3 -c '
import json, sys
print(sum(r["endpoint"] == "search" for r in json.load(sys.stdin)))')

rps() {  # url [wrk script]
  wrk -t1 -c"$CONNECTIONS" -d"$DURATION" ${2:+-s "$2"} "$1" |
    awk '/^Requests\/sec:/ {print $2} /Non-2xx/ {print "non-2xx" > "/dev/stderr"}'
}
names=("memory: one instance" "redis: one instance" "redis: three behind nginx" "redis: read from Redis"
  "memory: one behind nginx")
measure() {  # which
  case $1 in
    0) rps "http://127.0.0.1:$memory_port$path" ;;
    1) rps "http://127.0.0.1:${redis_ports[0]}$path" ;;
    2) rps "http://127.0.0.1:$nginx_port$path" ;;
    3) rps "http://127.0.0.1:${redis_ports[3]}/" "$tmp/cycle.lua" ;;
    4) rps "http://127.0.0.1:$reference_port$path" ;;
  esac
}
declare -A runs
for round in $(seq "$ROUNDS"); do
  line="round $round:"
  for k in 0 1 2 3 4; do
    which=$(((k + round - 1) % 5))  # each goes first in turn
    runs[$which,$round]=$(measure "$which")
  done
  for which in 0 1 2 3 4; do line+=" ${names[$which]} ${runs[$which,$round]};"; done
  echo "$line"
done
median() { printf '%s\n' "$@" | sort -g | awk '{v[NR]=$1} END {print (NR % 2) ? v[(NR+1)/2] : (v[NR/2] + v[NR/2+1]) / 2}'; }
medians=()
for which in 0 1 2 3 4; do
  values=()
  for round in $(seq "$ROUNDS"); do values+=("${runs[$which,$round]}"); done
  medians+=("$(median "${values[@]}")")
done
ratio() { awk -v a="$1" -v b="${medians[0]}" 'BEGIN {printf "%.2f", a / b}'; }
searches_after=$(curl -s "$standin/__standin/requests" | python3 -c '
import json, sys
print(sum(r["endpoint"] == "search" for r in json.load(sys.stdin)))')
if grep -q WARN "$tmp/serve.log"; then cat "$tmp/serve.log" >&2; exit 1; fi
verdict() { if awk -v a="$1" -v b="$2" 'BEGIN {exit !(a >= b)}'; then echo "met"; else echo "missed"; fi; }
echo "redis three behind nginx / memory: = $(ratio "${medians[2]}"); read from Redis / memory: = $(ratio "${medians[3]}")"
{
  echo "## Cached answers through a shared Redis store"
  echo
  echo "One cached answer of 50 components ($bytes bytes), \`GET $path\`, from \`serve --cache memory:\`, from one"
  echo "\`serve --cache redis://...\` and from three of them behind nginx (\`contrib/nginx/orvane-digikey.conf\`, one"
  echo "worker); and, from a fourth instance, $KEYS answers stored in Redis beforehand, asked in turn: more than the"
  echo "200 its memory copy holds, so every answer is read from Redis on a worker. wrk -t1 -c$CONNECTIONS -d$DURATION on"
  echo "loopback, each going first in turn, $ROUNDS rounds. DigiKey saw $((searches_after - searches_before)) search"
  echo "request(s) while they were measured. All processes share $(nproc) cores."
  echo
  echo "| round | ${names[0]} | ${names[1]} | ${names[2]} | ${names[3]} | ${names[4]} |"
  echo "|---|---|---|---|---|---|"
  for round in $(seq "$ROUNDS"); do
    echo "| $round | ${runs[0,$round]} | ${runs[1,$round]} | ${runs[2,$round]} | ${runs[3,$round]} | ${runs[4,$round]} |"
  done
  echo "| median | ${medians[0]} | ${medians[1]} | ${medians[2]} | ${medians[3]} | ${medians[4]} |"
  echo
  echo "- redis: one instance / memory: **$(ratio "${medians[1]}")**"
  echo "- redis: three behind nginx / memory: one instance **$(ratio "${medians[2]}")** (aim: at least 0.50,"
  echo "  $(verdict "$(ratio "${medians[2]}")" 0.5))"
  echo "- every answer read from Redis / memory: **$(ratio "${medians[3]}")** (aim: at least 0.50,"
  echo "  $(verdict "$(ratio "${medians[3]}")" 0.5))"
  echo "- the proxy alone: memory: one instance behind nginx / memory: **$(ratio "${medians[4]}")**; three redis:"
  echo "  instances behind nginx / one memory: instance behind nginx **$(awk -v a="${medians[2]}" -v b="${medians[4]}" \
    'BEGIN {printf "%.2f", a / b}')**"
  echo
} >>"$REPORT"
