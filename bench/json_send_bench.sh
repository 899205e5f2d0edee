#!/usr/bin/env bash
# The rate of veltrum-send --json from a file: a million lines of each shape sent to a UDP socket
# that is bound but never read (so the receiver costs nothing), and to a TCP reader that only
# drains. Prints lines per second for each, and beside them the same sender repeating the worked
# example from its command line (--count), which only sends: the floor of the socket's cost.
# Usage: bench/json_send_bench.sh [BUILD_DIR]   (default: build-bench)
#   JSON_SEND_BENCH_OLD=OTHER_BUILD_DIR: each case also runs that build's sender, in turn with
#     this one, and a ratio line (this build's rate over the other's) follows each pair
#   JSON_SEND_BENCH_ROUNDS=3: every case that many times, in turn, each figure printed
set -euo pipefail
cd "$(dirname "${BASH_SOURCE[0]}")/.."
build=${1:-build-bench}
builds=("$build")
if [[ -n ${JSON_SEND_BENCH_OLD:-} ]]; then builds+=("$JSON_SEND_BENCH_OLD"); fi
rounds=${JSON_SEND_BENCH_ROUNDS:-1}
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

# Runs the sender of build $1 with the rest as its arguments, prints its row and leaves its rate
# in $rate.
run() {
  local dir=$1 label=$2 proto=$3 start end
  shift 3
  start=$(date +%s.%N)
  "$dir/cmd/veltrum-send/veltrum-send" "$@"
  end=$(date +%s.%N)
  rate=$(awk -v n="$N" -v s="$start" -v e="$end" 'BEGIN { printf "%.0f", n / (e - s) }')
  awk -v n="$N" -v s="$start" -v e="$end" -v label="$label" -v proto="$proto" -v dir="$dir" \
    'BEGIN { printf "%-10s %-5s %12.0f %10.3f  %s\n", label, proto, n / (e - s), e - s, dir }'
}

# Every build in turn, `rounds` times, with the ratio of each pair when there are two.
measure() {
  local label=$1 proto=$2 round first
  shift 2
  for ((round = 0; round < rounds; ++round)); do
    first=
    for dir in "${builds[@]}"; do
      run "$dir" "$label" "$proto" "$@"
      if [[ -z $first ]]; then first=$rate; else
        awk -v a="$first" -v b="$rate" 'BEGIN { printf "%-16s %12.3f\n", "  ratio", a / b }'
      fi
    done
  done
}

printf '%-10s %-5s %12s %10s  %s\n' shape proto lines/s seconds build
for shape in small example timed; do
  # yes ends on SIGPIPE once head has its lines.
  yes "${!shape}" | head -n "$N" >"$scratch/$shape.jsonl" || true
  for proto in udp tcp; do
    port=$udp_port
    [[ $proto == tcp ]] && port=$tcp_port
    measure "$shape" "$proto" --json --protocol "$proto" 127.0.0.1 "$port" "$scratch/$shape.jsonl"
  done
done
for proto in udp tcp; do
  port=$udp_port
  [[ $proto == tcp ]] && port=$tcp_port
  measure --count "$proto" --count "$N" --protocol "$proto" 127.0.0.1 "$port" /mixer/ch1 ifsb -7 \
    0.1 'a<b' 010203
done
