#!/usr/bin/env bash
# The relay's figures, side by side in one run, each case in turn with its baseline:
#
#   1. Added latency, sender to destination, through `veltrum --forward` against straight to the
#      destination, at each rate, UDP (udp_latency) and TCP (tcp_latency, SLIP): p50 and p99; and
#      through the floor, a relay that only moves the bytes (udp_relay_floor, tcp_relay_floor).
#   2. Throughput at saturation: datagrams a second relayed to a destination that keeps up
#      (udp_sink), against datagrams a second plain veltrum handles printing the same traffic,
#      both printing into a pipe that cat empties; and how many the destination missed. The
#      floor relays the same traffic printing nothing, one send a datagram as veltrum does
#      ("floor") and one sendmmsg a batch ("floor-mmsg").
#   3. Standard output stopped: 50,000 datagrams a second for RELAY_STALL_SECONDS + 2 seconds
#      while the reader of veltrum's output pipe is stopped (SIGSTOP) for RELAY_STALL_SECONDS:
#      what was relayed, and whether the lines printed plus those reported as not printed
#      are exactly three per datagram received.
#
#   bench/relay_bench.sh [path/to/veltrum]       (default: build/cmd/veltrum/veltrum)
#   RELAY_RATES="1000 20000" RELAY_SECONDS=3 RELAY_ROUNDS=2 RELAY_STALL_SECONDS=10 \
#     bench/relay_bench.sh
set -euo pipefail

here=$(cd "$(dirname "$0")" && pwd)
veltrum=${1:-$here/../build/cmd/veltrum/veltrum}
rates=${RELAY_RATES:-1000 20000}
seconds=${RELAY_SECONDS:-3}
rounds=${RELAY_ROUNDS:-2}
stall=${RELAY_STALL_SECONDS:-10}
[[ -x $veltrum ]] || { echo "relay_bench: no veltrum at $veltrum" >&2; exit 2; }

source "$here/udp_lib.sh"
cc -O2 -pthread -o "$work/udp_latency" "$here/udp_latency.c"
cc -O2 -pthread -o "$work/tcp_latency" "$here/tcp_latency.c"
cc -O2 -o "$work/udp_sink" "$here/udp_sink.c"
cc -O2 -o "$work/tcp_load" "$here/tcp_load.c"
cc -O2 -o "$work/udp_relay_floor" "$here/udp_relay_floor.c"
cc -O2 -o "$work/tcp_relay_floor" "$here/tcp_relay_floor.c"

# The drops column of the UDP socket on port $1, in decimal.
udp_drops() { udp_row "$1" | awk '{ print $NF }'; }

# start ARGS...: veltrum printing into a pipe that cat empties; its pid in $vpid, cat's in $cpid.
start() {
  rm -f "$work/out"
  mkfifo "$work/out"
  cat "$work/out" >/dev/null &
  cpid=$!
  "$veltrum" "$@" >"$work/out" &
  vpid=$!
}
# Ends what start started.
stop() {
  kill "$vpid" 2>/dev/null || true
  wait "$vpid" 2>/dev/null || true
  wait "$cpid" 2>/dev/null || true
}

echo "1. latency, sender to destination (us): p50 p99"
printf '%-5s %-5s %6s %-8s %8s %8s\n' round proto rate path p50 p99
for ((round = 1; round <= rounds; ++round)); do
  for rate in $rates; do
    for proto in udp tcp; do
      for path in direct floor relay; do
        if [[ $proto == udp ]]; then
          port=$("$flood" port)
          dest=$("$flood" port)
        else
          port=$("$work/tcp_load" port)
          dest=$("$work/tcp_load" port)
        fi
        if [[ $path == floor ]]; then
          if [[ $proto == udp ]]; then
            "$work/udp_relay_floor" "$port" "$dest" &
            fpid=$!
            wait_bound "$port"
          else
            "$work/tcp_relay_floor" "$port" "$dest" &
            fpid=$!
            wait_listening "$port"
          fi
        elif [[ $path == relay ]]; then
          if [[ $proto == udp ]]; then
            start --ip 127.0.0.1 --port "$port" --forward "127.0.0.1:$dest"
            wait_bound "$port"
          else
            start --ip 127.0.0.1 --port "$port" --protocol tcp --slip --forward "127.0.0.1:$dest"
            wait_listening "$port"
          fi
        else
          port=$dest
        fi
        if [[ $proto == udp ]]; then
          read -r _ _ _ _ p50 _ _ _ p99 _ < <("$work/udp_latency" "$port" "$rate" "$seconds" "$dest")
        else
          read -r p50 p99 _ < <("$work/tcp_latency" "$port" "$rate" $((rate * seconds)) "$dest" \
            </dev/null)
        fi
        [[ $path == relay ]] && stop
        if [[ $path == floor ]]; then
          kill "$fpid" 2>/dev/null || true
          wait "$fpid" 2>/dev/null || true
        fi
        printf '%-5s %-5s %6s %-8s %8s %8s\n' "$round" "$proto" "$rate" "$path" "$p50" "$p99"
      done
    done
  done
done

echo
echo "2. throughput at saturation (small datagrams, 4 sending threads, ${seconds} s)"
printf '%-5s %-10s %10s %10s %10s %8s\n' round relay sent handled/s relayed/s missed
for ((round = 1; round <= rounds; ++round)); do
  for mode in plain floor floor-mmsg forward; do
    port=$("$flood" port)
    dest=$("$flood" port)
    args=(--ip 127.0.0.1 --port "$port")
    if [[ $mode != plain ]]; then
      "$work/udp_sink" "$dest" >"$work/sink" &
      sink=$!
      args+=(--forward "127.0.0.1:$dest")
    fi
    if [[ $mode == floor* ]]; then
      "$work/udp_relay_floor" "$port" "$dest" $([[ $mode == floor-mmsg ]] && echo mmsg) &
      fpid=$!
    else
      start "${args[@]}"
    fi
    wait_bound "$port"
    read -r sent ns < <("$flood" send "$port" small "$seconds" 4)
    wait_drained "$port"
    drops=$(udp_drops "$port")
    handled=$((sent - drops))
    relayed=- missed=-
    if [[ $mode != plain ]]; then
      wait "$sink" || true
      read -r relayed sinkdrops <"$work/sink"
      missed=$((handled - relayed))
      relayed=$(awk -v n="$relayed" -v ns="$ns" 'BEGIN { printf "%.0f", n / (ns / 1e9) }')
    fi
    rate=$(awk -v n="$handled" -v ns="$ns" 'BEGIN { printf "%.0f", n / (ns / 1e9) }')
    if [[ $mode == floor* ]]; then
      kill "$fpid" 2>/dev/null || true
      wait "$fpid" 2>/dev/null || true
    else
      stop
    fi
    printf '%-5s %-10s %10s %10s %10s %8s\n' "$round" "$mode" "$sent" "$rate" "$relayed" "$missed"
  done
done

echo
echo "3. output stopped for ${stall} s during 50,000 datagrams/s"
port=$("$flood" port)
dest=$("$flood" port)
"$work/udp_sink" "$dest" >"$work/sink" &
sink=$!
rm -f "$work/fifo"
mkfifo "$work/fifo"
# Counts the lines printed and the lines reported as not printed.
awk -v report=" lines not printed: output fell behind" '
  index($0, report) && substr($0, length($0) - length(report) + 1) == report { lost += $1; ++reports; next }
  { ++printed }
  END { print printed + 0, lost + 0, reports + 0 }' <"$work/fifo" >"$work/counts" &
reader=$!
"$veltrum" --ip 127.0.0.1 --port "$port" --forward "127.0.0.1:$dest" >"$work/fifo" &
relay=$!
wait_bound "$port"
"$flood" pace "$port" small 50000 $((stall + 2)) >"$work/sent" &
pacer=$!
sleep 1
kill -STOP "$reader"
sleep "$stall"
kill -CONT "$reader"
wait "$pacer"
read -r sent _ <"$work/sent"
wait_drained "$port"
drops=$(udp_drops "$port")
wait "$sink" || true
read -r relayed sinkdrops <"$work/sink"
# The queue drains into the reader; then veltrum is ended and the reader sees the end.
sleep 2
kill "$relay"
wait "$relay" 2>/dev/null || true
wait "$reader" || true
read -r printed lost reports <"$work/counts"
received=$((sent - drops))
echo "sent $sent, dropped by the kernel before veltrum $drops, relayed $relayed ($(awk -v r="$relayed" -v s="$received" 'BEGIN { printf "%.2f", 100 * r / s }')% of those received), missed by the destination $sinkdrops"
echo "lines printed $printed, reported not printed $lost in $reports lines, sum $((printed + lost)), expected $((3 * received)): $([[ $((printed + lost)) == $((3 * received)) ]] && echo exact || echo NOT EXACT)"
