#!/usr/bin/env bash
# UDP throughput of veltrum beside a floor receiver that makes the same system calls and nothing
# else. For each datagram shape and each output sink, a sender floods 127.0.0.1 for a few seconds
# and the script reports datagrams the receiver actually handled per second, its CPU time per
# datagram, and veltrum's share of the floor's rate.
#
#   bench/udp_bench.sh [path/to/veltrum]     (default: build-bench/cmd/veltrum/veltrum)
#   UDP_BENCH_SECONDS=1.5 UDP_BENCH_ROUNDS=2 UDP_BENCH_THREADS=2 \
#     UDP_BENCH_SHAPES="small worked wide bundle" bench/udp_bench.sh
#   UDP_BENCH_OPTIONS="--source --time" bench/udp_bench.sh
#   UDP_BENCH_OLD=path/to/older/veltrum bench/udp_bench.sh
#
# Beside the per-datagram floor, a kernel floor drains the socket with recvmmsg and writes each
# batch's lines with one writev; a line under each row gives its rate and veltrum's share of it,
# and with UDP_BENCH_OLD the same for an older build of veltrum, run in turn with the others.
#
# With UDP_BENCH_OPTIONS, every round also runs veltrum with those options, in turn with the
# other two, and a line under each row gives its rate and CPU time beside plain veltrum's.
#
# "Handled" is sent minus the socket's drops (read from /proc/net/udp once the receiver has
# drained its queue). Into the pipe the reader also counts lines, which must agree. CPU time is
# the receiver's own, from /proc/<pid>/schedstat. Every case runs UDP_BENCH_ROUNDS times,
# veltrum and floor in turn, and the best of each is kept, since other load only ever slows a
# run; with the defaults the whole benchmark takes about a minute.
set -euo pipefail

here=$(cd "$(dirname "$0")" && pwd)
veltrum=${1:-$here/../build-bench/cmd/veltrum/veltrum}
seconds=${UDP_BENCH_SECONDS:-1.5}
rounds=${UDP_BENCH_ROUNDS:-2}
threads=${UDP_BENCH_THREADS:-2}
shapes=${UDP_BENCH_SHAPES:-small worked wide bundle}
read -r -a options <<<"${UDP_BENCH_OPTIONS:-}"
old=${UDP_BENCH_OLD:-}
receivers=(veltrum floor kernel)
((${#options[@]} == 0)) || receivers+=(options)
[[ -z $old ]] || receivers+=(old)
[[ -x $veltrum ]] || { echo "udp_bench: no veltrum at $veltrum (build the bench preset)" >&2; exit 2; }

source "$here/udp_lib.sh"
cc -O2 -o "$work/udp_floor" "$here/udp_floor.c"
cc -O2 -o "$work/udp_kernel_floor" "$here/udp_kernel_floor.c"

cpu_ns() { awk '{ print $1 }' "/proc/$1/schedstat"; }

stop() {
  kill "$1" 2>/dev/null || true
  wait "$1" 2>/dev/null || true
}

# The lines veltrum writes for one datagram of shape $1, in $work/lines.$1.
calibrate() {
  local port pid
  port=$("$flood" port)
  "$veltrum" --ip 127.0.0.1 --port "$port" >"$work/lines.$1" &
  pid=$!
  wait_bound "$port"
  "$flood" send "$port" "$1" 0 >/dev/null
  wait_drained "$port"
  sleep 0.1
  stop "$pid"
}

# run RECEIVER SHAPE SINK: sets rate (handled per second), cpu (microseconds per datagram) and
# lost (the percentage of sent datagrams the socket dropped: above 0, the receiver set the pace).
run() {
  local receiver=$1 shape=$2 sink=$3 port pid reader="" cmd
  port=$("$flood" port)
  if [[ $receiver == veltrum ]]; then
    cmd=("$veltrum" --ip 127.0.0.1 --port "$port")
  elif [[ $receiver == options ]]; then
    cmd=("$veltrum" --ip 127.0.0.1 --port "$port" "${options[@]}")
  elif [[ $receiver == old ]]; then
    cmd=("$old" --ip 127.0.0.1 --port "$port")
  elif [[ $receiver == kernel ]]; then
    cmd=("$work/udp_kernel_floor" "$port" "$work/lines.$shape")
  else
    cmd=("$work/udp_floor" "$port" "$work/lines.$shape")
  fi
  if [[ $sink == null ]]; then
    "${cmd[@]}" >/dev/null &
    pid=$!
  else
    rm -f "$work/fifo" "$work/count"
    mkfifo "$work/fifo"
    wc -l <"$work/fifo" >"$work/count" &
    reader=$!
    "${cmd[@]}" >"$work/fifo" &
    pid=$!
  fi
  wait_bound "$port"

  local cpu0 t0 t1 cpu1 sent drops handled
  cpu0=$(cpu_ns "$pid")
  t0=$(date +%s%N)
  # Niced, so that on a busy machine the receiver wins the CPU over the threads flooding it.
  read -r sent _ < <(nice -n 10 "$flood" send "$port" "$shape" "$seconds" "$threads")
  wait_drained "$port"
  t1=$(date +%s%N)
  cpu1=$(cpu_ns "$pid")
  drops=$(udp_row "$port" | awk '{ print $NF }')
  stop "$pid"
  handled=$((sent - drops))
  if [[ -n $reader ]]; then
    wait "$reader" || true
    local lines per counted
    lines=$(cat "$work/count")
    per=$(wc -l <"$work/lines.$shape")
    counted=$((lines / per))
    if ((counted != handled)); then
      echo "udp_bench: $receiver $shape: $counted datagrams written, $handled not dropped" >&2
      handled=$counted
    fi
  fi
  read -r rate cpu lost < <(awk -v n="$handled" -v s="$sent" -v t=$((t1 - t0)) \
    -v c=$((cpu1 - cpu0)) 'BEGIN { printf "%.0f %.3f %.0f\n", n / (t / 1e9),
                                    (n > 0 ? c / 1e3 / n : 0), (s > 0 ? 100 * (s - n) / s : 0) }')
}

for shape in $shapes; do calibrate "$shape"; done

# The goal for each shape: veltrum's share of the floor's rate.
goal() { echo 2.00; }

printf '%-7s %-4s %5s | %10s %8s %5s | %10s %8s %5s | %10s %9s %5s\n' shape sink lines \
  "veltrum/s" "us/dgram" "lost%" "floor/s" "us/dgram" "lost%" "rate ratio" "cpu ratio" goal
declare -A best_rate best_cpu best_lost
for shape in $shapes; do
  for sink in null pipe; do
    for ((round = 0; round < rounds; ++round)); do
      for receiver in "${receivers[@]}"; do
        run "$receiver" "$shape" "$sink"
        key=$receiver.$shape.$sink
        if [[ -z ${best_rate[$key]:-} ]] || ((rate > best_rate[$key])); then
          best_rate[$key]=$rate best_lost[$key]=$lost
        fi
        if [[ -z ${best_cpu[$key]:-} ]] || awk -v a="$cpu" -v b="${best_cpu[$key]}" \
          'BEGIN { exit !(a < b) }'; then
          best_cpu[$key]=$cpu
        fi
      done
    done
    v=veltrum.$shape.$sink f=floor.$shape.$sink
    awk -v s="$shape" -v k="$sink" -v l="$(wc -l <"$work/lines.$shape")" \
      -v vr="${best_rate[$v]}" -v vc="${best_cpu[$v]}" -v vl="${best_lost[$v]}" \
      -v fr="${best_rate[$f]}" -v fc="${best_cpu[$f]}" -v fl="${best_lost[$f]}" -v g="$(goal "$shape")" \
      'BEGIN { printf "%-7s %-4s %5d | %10d %8.2f %5d | %10d %8.2f %5d | %10.2f %9.2f %5.2f\n",
               s, k, l, vr, vc, vl, fr, fc, fl, (fr > 0 ? vr / fr : 0), (vc > 0 ? fc / vc : 0), g }'
    k=kernel.$shape.$sink
    awk -v r="${best_rate[$k]}" -v l="${best_lost[$k]}" -v vr="${best_rate[$v]}" \
      'BEGIN { printf "  kernel floor: %d/s %d%% lost; veltrum/kernel floor %.2f\n", r, l,
               (r > 0 ? vr / r : 0) }'
    if [[ -n $old ]]; then
      o=old.$shape.$sink
      awk -v r="${best_rate[$o]}" -v l="${best_lost[$o]}" -v vr="${best_rate[$v]}" \
        'BEGIN { printf "  old veltrum: %d/s %d%% lost; veltrum/old %.2f\n", r, l,
                 (r > 0 ? vr / r : 0) }'
    fi
    if ((${#options[@]} > 0)); then
      o=options.$shape.$sink
      awk -v opts="${options[*]}" -v r="${best_rate[$o]}" -v c="${best_cpu[$o]}" \
        -v l="${best_lost[$o]}" -v vr="${best_rate[$v]}" -v vc="${best_cpu[$v]}" \
        'BEGIN { printf "  with %s: %d/s %.2f us/dgram %d%% lost; rate ratio to plain %.2f, cpu ratio %.2f\n",
                 opts, r, c, l, (vr > 0 ? r / vr : 0), (c > 0 ? vc / c : 0) }'
    fi
  done
done
echo "rate ratio: veltrum's handled datagrams per second over the floor's; cpu ratio: the floor's"
echo "CPU time per datagram over veltrum's (the rate ratio of two receivers that own a CPU each)."
