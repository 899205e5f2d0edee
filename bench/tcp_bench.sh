#!/usr/bin/env bash
# TCP throughput and memory of veltrum beside a JavaScript OSC server (npm's osc package, whose
# TCP port speaks SLIP) and a floor reader that only moves the bytes. For 1, 100 and 1000
# concurrent connections a sender spreads the same SLIP-framed messages over the connections and
# sends them all at once; veltrum and the JavaScript server print one JSON line per message into
# a pipe, whose reader counts the lines. Then veltrum alone holds a great many connections
# (10,000 by default) and must deliver every message of every one.
#
#   bench/tcp_bench.sh [path/to/veltrum]     (default: build-bench/cmd/veltrum/veltrum)
#   TCP_BENCH_MESSAGES=400000 TCP_BENCH_MANY=10000 bench/tcp_bench.sh
#
# Messages/s and MB/s (of SLIP bytes) run from the first byte sent to the last line read (for the
# floor, the last frame read). Peak RSS is the receiver's VmHWM from /proc/<pid>/status. Every run
# is bounded by TCP_BENCH_TIMEOUT seconds (default 60); the whole script takes a minute or two.
set -euo pipefail

here=$(cd "$(dirname "$0")" && pwd)
veltrum=${1:-$here/../build-bench/cmd/veltrum/veltrum}
messages=${TCP_BENCH_MESSAGES:-400000}
many=${TCP_BENCH_MANY:-10000}
limit=${TCP_BENCH_TIMEOUT:-60}
[[ -x $veltrum ]] || { echo "tcp_bench: no veltrum at $veltrum (build the bench preset)" >&2; exit 2; }
command -v node >/dev/null || { echo "tcp_bench: node is needed for the JavaScript server" >&2; exit 2; }

# The sender holds one descriptor per connection, as the receivers do.
ulimit -n "$(ulimit -Hn)"

work=$(mktemp -d)
# Ends what is still running of the receivers and readers this script started (its own jobs,
# which cannot have been reaped yet, so their ids are still theirs).
cleanup() {
  local running
  running=$(jobs -p)
  # shellcheck disable=SC2086  # one word per job id
  [[ -z $running ]] || kill $running 2>/dev/null || true
  wait 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT
trap 'exit 130' INT TERM

cc -O2 -o "$work/tcp_load" "$here/tcp_load.c"
cc -O2 -o "$work/tcp_floor" "$here/tcp_floor.c"
load=$work/tcp_load
if [[ ! -d $here/node_modules/osc ]]; then
  (cd "$here" && npm install --omit=optional --no-audit --no-fund >/dev/null)
fi

wait_listening() {
  local hex
  hex=$(printf '%04X' "$1")
  for _ in $(seq 500); do
    awk -v p=":$hex" '$2 ~ p"$" && $4 == "0A" { found = 1 } END { exit !found }' /proc/net/tcp &&
      return 0
    sleep 0.01
  done
  echo "tcp_bench: nothing listens on port $1" >&2
  return 1
}

stop() {
  kill "$1" 2>/dev/null || true
  wait "$1" 2>/dev/null || true
}

# run RECEIVER CONNS: sets rate (messages/s), mbps (MB/s of SLIP bytes), rss (peak MiB) and
# delivered (lines, or frames for the floor, that came within the time limit).
run() {
  local receiver=$1 conns=$2 port pid reader="" start bytes end
  port=$("$load" port)
  rm -f "$work/fifo" "$work/end"
  : >"$work/end"
  if [[ $receiver == floor ]]; then
    "$work/tcp_floor" "$port" "$messages" >"$work/end" &
    pid=$!
  else
    mkfifo "$work/fifo"
    "$load" drain "$messages" "$limit" <"$work/fifo" >"$work/end" &
    reader=$!
    if [[ $receiver == veltrum ]]; then
      "$veltrum" --protocol tcp --slip --ip 127.0.0.1 --port "$port" >"$work/fifo" &
    else
      node "$here/tcp_osc_server.js" "$port" >"$work/fifo" &
    fi
    pid=$!
  fi
  wait_listening "$port"
  read -r start bytes < <("$load" send "$port" "$conns" "$messages") || true
  if [[ -n $reader ]]; then
    wait "$reader" || true
  else
    for _ in $(seq $((limit * 100))); do
      [[ -s $work/end ]] && break
      sleep 0.01
    done
  fi
  read -r end delivered <"$work/end" || true
  rss=$(awk '/^VmHWM/ { printf "%.1f", $2 / 1024 }' "/proc/$pid/status")
  stop "$pid"
  if [[ -z ${start:-} || -z ${end:-} || $end == timeout ]]; then
    echo "tcp_bench: $receiver, $conns connections: ${delivered:-0} of $messages delivered" >&2
    rate=0 mbps=0 delivered=${delivered:-0}
    return
  fi
  read -r rate mbps < <(awk -v n="$messages" -v b="$bytes" -v t=$((end - start)) \
    'BEGIN { printf "%.0f %.1f\n", n / (t / 1e9), b / 1e6 / (t / 1e9) }')
}

row() {
  printf '%-10s %7d %9d | %12d %8.1f %10s\n' "$1" "$2" "$delivered" "$rate" "$mbps" "$rss"
}

printf '%-10s %7s %9s | %12s %8s %10s\n' receiver conns delivered "messages/s" "MB/s" "peak MiB"
declare -A vrate nrate vrss
for conns in 1 100 1000; do
  run veltrum "$conns"
  row veltrum "$conns"
  vrate[$conns]=$rate vrss[$conns]=$rss
  run node "$conns"
  row node "$conns"
  nrate[$conns]=$rate
  run floor "$conns"
  row floor "$conns"
done
run veltrum "$many"
row veltrum "$many"
many_delivered=$delivered many_rss=$rss

echo
ratio() { awk -v a="$1" -v b="$2" 'BEGIN { printf "%.1f", (b > 0 ? a / b : 0) }'; }
echo "veltrum / node messages/s, 1 connection:     $(ratio "${vrate[1]}" "${nrate[1]}")x (goal >= 3)"
echo "veltrum / node messages/s, 1000 connections: $(ratio "${vrate[1000]}" "${nrate[1000]}")x (goal >= 3)"
echo "veltrum peak RSS, 1000 connections:          ${vrss[1000]} MiB (goal < 64)"
echo "veltrum, $many connections:                 $many_delivered of $messages delivered, peak RSS $many_rss MiB"
