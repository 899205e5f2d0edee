#!/usr/bin/env bash
# TCP throughput and memory of veltrum beside a JavaScript OSC server (npm's osc package, whose
# TCP port speaks SLIP) and a floor reader that only moves the bytes. For 1, 100, 1000 and 10,000
# concurrent connections a sender spreads the same SLIP-framed messages over the connections and
# sends them all at once; veltrum and the JavaScript server print one JSON line per message into
# a pipe, whose reader counts the lines. Then a burst on one connection, with 1000 idle
# connections open beside it and with none, and, given TCP_BENCH_OLD (another veltrum binary,
# such as one built from an earlier commit), one connection of each binary in turn.
#
#   bench/tcp_bench.sh [path/to/veltrum]     (default: build-bench/cmd/veltrum/veltrum)
#   TCP_BENCH_MESSAGES=400000 TCP_BENCH_OLD=old/build-bench/cmd/veltrum/veltrum bench/tcp_bench.sh
#   TCP_BENCH_PARTS="burst old" TCP_BENCH_ROUNDS=9 bench/tcp_bench.sh   (some parts, more rounds)
#
# Messages/s and MB/s (of SLIP bytes) run from the first byte sent to the last line read (for the
# floor, the last frame read). Peak RSS is the receiver's VmHWM and threads its Threads from
# /proc/<pid>/status at the end of the run. Every run is bounded by TCP_BENCH_TIMEOUT seconds
# (default 60); the whole script takes a few minutes.
set -euo pipefail

here=$(cd "$(dirname "$0")" && pwd)
veltrum=${1:-$here/../build-bench/cmd/veltrum/veltrum}
messages=${TCP_BENCH_MESSAGES:-400000}
old=${TCP_BENCH_OLD:-}
parts=${TCP_BENCH_PARTS:-throughput burst old}
rounds=${TCP_BENCH_ROUNDS:-3}
burst=100000
limit=${TCP_BENCH_TIMEOUT:-60}
[[ -x $veltrum ]] || { echo "tcp_bench: no veltrum at $veltrum (build the bench preset)" >&2; exit 2; }
command -v node >/dev/null || { echo "tcp_bench: node is needed for the JavaScript server" >&2; exit 2; }

# The sender holds one descriptor per connection, as the receivers do.
ulimit -n "$(ulimit -Hn)"

source "$here/scratch.sh"

cc -O2 -o "$work/tcp_load" "$here/tcp_load.c"
cc -O2 -o "$work/tcp_floor" "$here/tcp_floor.c"
load=$work/tcp_load
if [[ ! -d $here/node_modules/osc ]]; then
  (cd "$here" && npm install --omit=optional --no-audit --no-fund >/dev/null)
fi


stop() {
  kill "$1" 2>/dev/null || true
  wait "$1" 2>/dev/null || true
}

# run RECEIVER CONNS [MSGS [IDLE]]: sets rate (messages/s), mbps (MB/s of SLIP bytes), rss (peak
# MiB), threads and delivered (lines, or frames for the floor, that came within the time limit).
# RECEIVER is veltrum, old, node or floor; IDLE connections are opened and left idle first.
run() {
  local receiver=$1 conns=$2 count=${3:-$messages} idle=${4:-0} port pid reader="" start bytes end
  local holder=""
  port=$("$load" port)
  rm -f "$work/fifo" "$work/end" "$work/idle"
  : >"$work/end"
  if [[ $receiver == floor ]]; then
    "$work/tcp_floor" "$port" "$count" >"$work/end" &
    pid=$!
  else
    mkfifo "$work/fifo"
    "$load" drain "$count" "$limit" <"$work/fifo" >"$work/end" &
    reader=$!
    case $receiver in
      veltrum) "$veltrum" --protocol tcp --slip --ip 127.0.0.1 --port "$port" >"$work/fifo" & ;;
      old) "$old" --protocol tcp --slip --ip 127.0.0.1 --port "$port" >"$work/fifo" & ;;
      *) node "$here/tcp_osc_server.js" "$port" >"$work/fifo" & ;;
    esac
    pid=$!
  fi
  wait_listening "$port"
  if ((idle > 0)); then
    "$load" idle "$port" "$idle" >"$work/idle" &
    holder=$!
    for _ in $(seq 1000); do
      [[ -s $work/idle ]] && (($(ls "/proc/$pid/fd" | wc -l) >= idle)) && break
      sleep 0.01
    done
  fi
  read -r start bytes < <("$load" send "$port" "$conns" "$count") || true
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
  threads=$(awk '/^Threads/ { print $2 }' "/proc/$pid/status")
  [[ -z $holder ]] || stop "$holder"
  stop "$pid"
  if [[ -z ${start:-} || -z ${end:-} || $end == timeout ]]; then
    echo "tcp_bench: $receiver, $conns connections: ${delivered:-0} of $count delivered" >&2
    rate=0 mbps=0 delivered=${delivered:-0} seconds=0
    return
  fi
  read -r rate mbps seconds < <(awk -v n="$count" -v b="$bytes" -v t=$((end - start)) \
    'BEGIN { printf "%.0f %.1f %.4f\n", n / (t / 1e9), b / 1e6 / (t / 1e9), t / 1e9 }')
}

row() {
  printf '%-10s %7d %9d | %12d %8.1f %10s %8s\n' "$1" "$2" "$delivered" "$rate" "$mbps" "$rss" \
    "$threads"
}

ratio() { awk -v a="$1" -v b="$2" 'BEGIN { printf "%.2f", (b > 0 ? a / b : 0) }'; }

# The median and range of ratios, one "A B" pair (B over A) a line.
ratios() {
  awk '{ r = $2 / $1; for (i = NR; i > 1 && s[i - 1] > r; --i) s[i] = s[i - 1]; s[i] = r }
    END { printf "%.2fx median, %.2f to %.2fx", s[int((NR + 1) / 2)], s[1], s[NR] }'
}

if [[ " $parts " == *" throughput "* ]]; then
printf '%-10s %7s %9s | %12s %8s %10s %8s\n' receiver conns delivered "messages/s" "MB/s" \
  "peak MiB" threads
declare -A vrate nrate
for conns in 1 100 1000 10000; do
  run veltrum "$conns"
  row veltrum "$conns"
  vrate[$conns]=$rate
  run node "$conns"
  row node "$conns"
  nrate[$conns]=$rate
  run floor "$conns"
  row floor "$conns"
done

echo
for conns in 1 100 1000 10000; do
  echo "veltrum / node messages/s, $conns connections: $(ratio "${vrate[$conns]}" "${nrate[$conns]}")x (goal >= 5)"
done
echo "veltrum at 10000 / at 1 connection:         $(ratio "${vrate[10000]}" "${vrate[1]}")x (goal >= 0.8)"
fi

# A burst on one connection, with idle connections beside it or none, in turn.
if [[ " $parts " == *" burst "* ]]; then
  echo
  printf '%-30s %10s %10s\n' "burst of $burst on 1 connection" seconds "messages/s"
  bursts=()
  for round in $(seq "$rounds"); do
    run veltrum 1 "$burst"
    printf '%-30s %10s %10d\n' "round $round, 0 idle" "$seconds" "$rate"
    none=$seconds
    run veltrum 1 "$burst" 1000
    printf '%-30s %10s %10d\n' "round $round, 1000 idle" "$seconds" "$rate"
    bursts+=("$none $seconds")
  done
  echo "1000 idle / none, time of the burst: $(printf '%s\n' "${bursts[@]}" | ratios) (goal <= 1.2)"
fi

if [[ -n $old && " $parts " == *" old "* ]]; then
  [[ -x $old ]] || { echo "tcp_bench: no old veltrum at $old" >&2; exit 2; }
  echo
  printf '%-30s %12s\n' "1 connection, $messages messages" "messages/s"
  pairs=()
  for round in $(seq "$rounds"); do
    run old 1
    printf '%-30s %12d\n' "round $round, old" "$rate"
    o=$rate
    run veltrum 1
    printf '%-30s %12d\n' "round $round, new" "$rate"
    pairs+=("$o $rate")
  done
  echo "new / old, one connection: $(printf '%s\n' "${pairs[@]}" | ratios) (goal >= 1)"
fi
