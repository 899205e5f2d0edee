#!/usr/bin/env bash
# Send-to-line latency of one TCP connection, veltrum beside the JavaScript OSC server (npm osc),
# at 1,000 and 20,000 messages/s, on the machine as it is and again beside a CPU-bound load: one
# busy shell loop per core, started for the loaded runs and ended after them. Each message
# carries its CLOCK_MONOTONIC send time as an h argument; tcp_latency reads it back from the JSON
# line in the pipe.
#
#   bench/tcp_latency.sh [path/to/veltrum]   (default: build-bench/cmd/veltrum/veltrum)
#   TCP_LATENCY_SECONDS=3 bench/tcp_latency.sh
set -euo pipefail

here=$(cd "$(dirname "$0")" && pwd)
veltrum=${1:-$here/../build-bench/cmd/veltrum/veltrum}
seconds=${TCP_LATENCY_SECONDS:-3}
[[ -x $veltrum ]] || { echo "tcp_latency: no veltrum at $veltrum (build the bench preset)" >&2; exit 2; }
command -v node >/dev/null || { echo "tcp_latency: node is needed for the JavaScript server" >&2; exit 2; }

source "$here/scratch.sh"
burners=()

cc -O2 -o "$work/tcp_latency" "$here/tcp_latency.c" -lpthread
cc -O2 -o "$work/tcp_load" "$here/tcp_load.c"
if [[ ! -d $here/node_modules/osc ]]; then
  (cd "$here" && npm install --omit=optional --no-audit --no-fund >/dev/null)
fi


# measure RECEIVER RATE: prints one row.
measure() {
  local receiver=$1 rate=$2 port pid count
  port=$("$work/tcp_load" port)
  count=$((rate * seconds))
  rm -f "$work/fifo"
  mkfifo "$work/fifo"
  "$work/tcp_latency" "$port" "$rate" "$count" <"$work/fifo" >"$work/result" &
  local tool=$!
  if [[ $receiver == veltrum ]]; then
    "$veltrum" --protocol tcp --slip --ip 127.0.0.1 --port "$port" >"$work/fifo" &
  else
    node "$here/tcp_osc_server.js" "$port" >"$work/fifo" &
  fi
  pid=$!
  # The tool connects at once, so it waits on the fifo until the receiver listens.
  wait_listening "$port" || true
  wait "$tool" || true
  kill "$pid" 2>/dev/null || true
  wait "$pid" 2>/dev/null || true
  read -r p50 p99 p999 max got <"$work/result" || true
  printf '%-8s %-8s %7d | %9s %9s %9s %9s %7s\n' "$3" "$receiver" "$rate" "${p50:-?}" \
    "${p99:-?}" "${p999:-?}" "${max:-?}" "${got:-0}"
}

printf '%-8s %-8s %7s | %9s %9s %9s %9s %7s\n' machine receiver "msg/s" "p50 us" "p99 us" \
  "p99.9 us" "max us" lines
for condition in quiet loaded; do
  if [[ $condition == loaded ]]; then
    for _ in $(seq "$(nproc)"); do
      sh -c 'while :; do :; done' &
      burners+=($!)
    done
    sleep 1
  fi
  for rate in 1000 20000; do
    for receiver in veltrum node; do
      measure "$receiver" "$rate" "$condition"
    done
  done
  if ((${#burners[@]} > 0)); then
    kill "${burners[@]}" 2>/dev/null || true
    wait "${burners[@]}" 2>/dev/null || true
    burners=()
  fi
done
echo "load average after: $(cut -d' ' -f1-3 /proc/loadavg)"
