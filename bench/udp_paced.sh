#!/usr/bin/env bash
# UDP at a steady rate, not a flood: a sender paces the worked example's datagrams at RATE a
# second for SECONDS, into veltrum and into the per-datagram floor (one recv, one write per line)
# in turn, output into a pipe, ROUNDS times; each run prints how many datagrams the socket
# dropped. A receiver that keeps up loses none.
#
#   bench/udp_paced.sh [path/to/veltrum]      (default: build-bench/cmd/veltrum/veltrum)
#   UDP_PACED_RATE=100000 UDP_PACED_SECONDS=5 UDP_PACED_ROUNDS=3 bench/udp_paced.sh
set -euo pipefail

here=$(cd "$(dirname "$0")" && pwd)
veltrum=${1:-$here/../build-bench/cmd/veltrum/veltrum}
rate=${UDP_PACED_RATE:-100000}
seconds=${UDP_PACED_SECONDS:-5}
rounds=${UDP_PACED_ROUNDS:-3}
shape=worked
[[ -x $veltrum ]] || { echo "udp_paced: no veltrum at $veltrum (build the bench preset)" >&2; exit 2; }

source "$here/udp_lib.sh"
cc -O2 -o "$work/udp_floor" "$here/udp_floor.c"

# The lines of one datagram, for the floor.
port=$("$flood" port)
"$veltrum" --ip 127.0.0.1 --port "$port" >"$work/lines" &
pid=$!
wait_bound "$port"
"$flood" send "$port" "$shape" 0 >/dev/null
wait_drained "$port"
sleep 0.1
kill "$pid"
wait "$pid" 2>/dev/null || true

printf '%-6s %-8s %10s %10s %8s\n' round receiver sent dropped lost%
for ((round = 1; round <= rounds; ++round)); do
  for receiver in veltrum floor; do
    port=$("$flood" port)
    if [[ $receiver == veltrum ]]; then
      cmd=("$veltrum" --ip 127.0.0.1 --port "$port")
    else
      cmd=("$work/udp_floor" "$port" "$work/lines")
    fi
    rm -f "$work/fifo"
    mkfifo "$work/fifo"
    wc -l <"$work/fifo" >/dev/null &
    reader=$!
    "${cmd[@]}" >"$work/fifo" &
    pid=$!
    wait_bound "$port"
    read -r sent _ < <("$flood" pace "$port" "$shape" "$rate" "$seconds")
    wait_drained "$port"
    drops=$(udp_row "$port" | awk '{ print $NF }')
    kill "$pid"
    wait "$pid" 2>/dev/null || true
    wait "$reader" 2>/dev/null || true
    awk -v r="$round" -v n="$receiver" -v s="$sent" -v d="$drops" \
      'BEGIN { printf "%-6s %-8s %10d %10d %8.2f\n", r, n, s, d, (s > 0 ? 100 * d / s : 0) }'
  done
done
