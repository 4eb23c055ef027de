# Sourced by the bench scripts: a temporary folder, background processes stopped on exit, free
# ports, waiting for a server, and the DigiKey stand-in.
tmp=$(mktemp -d /tmp/orvane-bench.XXXXXX)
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
  echo "$(basename "$0"): nothing answers $1" >&2
  return 1
}

# Starts the DigiKey stand-in (its 50-product fixture) in the background; its origin goes to $standin.
start_standin() {
  python3 tests/integration/digikey_standin.py --port 0 >"$tmp/standin.port" &
  pids+=($!)
  for _ in $(seq 200); do [[ -s $tmp/standin.port ]] && break; sleep 0.05; done
  standin=http://127.0.0.1:$(head -1 "$tmp/standin.port")
}
