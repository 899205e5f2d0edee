#!/usr/bin/env bash
# The rate of veltrum-send --json from a file: a million lines of each shape sent to a UDP socket
# that is bound but never read (so the receiver costs nothing), and to a TCP reader that only
# drains. Prints lines per second for each, and beside them the same sender repeating the worked
# example from its command line (--count), which only sends: the floor of the socket's cost.
# Usage: bench/json_send_bench.sh [BUILD_DIR]   (default: build-bench)
set -euo pipefail
cd "$(dirname "${BASH_SOURCE[0]}")/.."
build=${1:-build-bench}
sender=$build/cmd/veltrum-send/veltrum-send
readonly N=1000000
scratch=$(mktemp -d "${TMPDIR:-/tmp}/json-send-bench.XXXXXX")
pids=()
cleanup() {
  for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null || true; done
  rm -rf "$scratch"
}
trap cleanup EXIT

small='{"address":"/a","args":[{"value":42,"type":"i"}]}'
example='{"address":"/mixer/ch1","args":[{"value":-7,"type":"i"},{"value":0.1,"type":"f"},{"value":"a\u003cb","type":"s"},{"value":"AQID","type":"b"}]}'
timed='{"address":"/mixer/ch1","args":[{"value":-7,"type":"i"},{"value":0.1,"type":"f"},{"value":"a\u003cb","type":"s"},{"value":"AQID","type":"b"}],"time":"2026-12-21T10:47:24.123456Z"}'

# A socket that holds a port for the run: UDP bound and never read, TCP accepting and draining.
python3 - "$scratch" <<'PY' &
import socket, sys, threading
udp = socket.socket(socket.AF_INET, socket.SOCK_DGRAM); udp.bind(("127.0.0.1", 0))
tcp = socket.socket(); tcp.bind(("127.0.0.1", 0)); tcp.listen(8)
open(sys.argv[1] + "/ports", "w").write(f"{udp.getsockname()[1]} {tcp.getsockname()[1]}\n")
while True:
    conn, _ = tcp.accept()
    threading.Thread(target=lambda c=conn: [None for _ in iter(lambda: c.recv(1 << 20), b"")],
                     daemon=True).start()
PY
pids+=($!)
for _ in $(seq 100); do [[ -s $scratch/ports ]] && break; sleep 0.05; done
read -r udp_port tcp_port <"$scratch/ports"

printf '%-10s %-5s %12s %10s\n' shape proto lines/s seconds
for shape in small example timed; do
  # yes ends on SIGPIPE once head has its lines.
  yes "${!shape}" | head -n "$N" >"$scratch/$shape.jsonl" || true
  for proto in udp tcp; do
    port=$udp_port
    [[ $proto == tcp ]] && port=$tcp_port
    start=$(date +%s.%N)
    "$sender" --json --protocol "$proto" 127.0.0.1 "$port" "$scratch/$shape.jsonl"
    end=$(date +%s.%N)
    awk -v n="$N" -v s="$start" -v e="$end" -v shape="$shape" -v proto="$proto" \
      'BEGIN { printf "%-10s %-5s %12.0f %10.3f\n", shape, proto, n / (e - s), e - s }'
  done
done
for proto in udp tcp; do
  port=$udp_port
  [[ $proto == tcp ]] && port=$tcp_port
  start=$(date +%s.%N)
  "$sender" --count "$N" --protocol "$proto" 127.0.0.1 "$port" /mixer/ch1 ifsb -7 0.1 'a<b' 010203
  end=$(date +%s.%N)
  awk -v n="$N" -v s="$start" -v e="$end" -v proto="$proto" \
    'BEGIN { printf "%-10s %-5s %12.0f %10.3f\n", "--count", proto, n / (e - s), e - s }'
done
