#!/usr/bin/env bash
# Latency at steady low and middling rates, for two builds of veltrum side by side: each round
# runs both in turn at each rate, output into a pipe that udp_latency reads, and prints the
# percentiles of send-to-line time.
#
#   bench/udp_latency.sh NEW_VELTRUM OLD_VELTRUM
#   UDP_LATENCY_RATES="1000 20000" UDP_LATENCY_SECONDS=3 UDP_LATENCY_ROUNDS=3 bench/udp_latency.sh ...
set -euo pipefail

here=$(cd "$(dirname "$0")" && pwd)
new=${1:?usage: udp_latency.sh NEW_VELTRUM OLD_VELTRUM}
old=${2:?usage: udp_latency.sh NEW_VELTRUM OLD_VELTRUM}
rates=${UDP_LATENCY_RATES:-1000 20000}
seconds=${UDP_LATENCY_SECONDS:-3}
rounds=${UDP_LATENCY_ROUNDS:-3}

source "$here/udp_lib.sh"
cc -O2 -pthread -o "$work/udp_latency" "$here/udp_latency.c"

printf '%-5s %-4s %7s  %s\n' round bin rate "lines sent percentiles (us)"
for ((round = 1; round <= rounds; ++round)); do
  for rate in $rates; do
    for bin in new old; do
      binary=$new
      [[ $bin == old ]] && binary=$old
      port=$("$flood" port)
      rm -f "$work/fifo"
      mkfifo "$work/fifo"
      "$binary" --ip 127.0.0.1 --port "$port" >"$work/fifo" &
      pid=$!
      "$work/udp_latency" "$port" "$rate" "$seconds" <"$work/fifo" >"$work/result" &
      reader=$!
      wait_bound "$port"
      sleep "$seconds"
      sleep 1
      kill "$pid"
      wait "$pid" 2>/dev/null || true
      wait "$reader" || true
      printf '%-5s %-4s %s\n' "$round" "$bin" "$(cat "$work/result")"
    done
  done
done
