#!/usr/bin/env bash
# A live capture on loopback at a fixed rate, while another program holds the port and reads
# every datagram: what veltrum printed, what its capture dropped, and what the holder lost.
# Needs root (or CAP_NET_RAW and CAP_NET_ADMIN).
#
#   bench/capture_live_bench.sh [path/to/veltrum]   (default: build-bench/cmd/veltrum/veltrum)
#   CAPTURE_LIVE_RATE=100000 CAPTURE_LIVE_SECONDS=3 CAPTURE_LIVE_SHAPE=small \
#     bench/capture_live_bench.sh
#
# The holder is udp_floor, the UDP benchmark's receiver; udp_flood paces the datagrams a
# millisecond's share at a time. veltrum's --stats line after the run gives the capture's own
# drop count (the kernel's ring and the interface); its lines on standard output give the
# datagrams printed. On loopback the kernel's ring takes every datagram twice (as sent and as
# received; libpcap keeps one), so a drop count is about twice the datagrams missing.
set -euo pipefail

here=$(cd "$(dirname "$0")" && pwd)
veltrum=${1:-$here/../build-bench/cmd/veltrum/veltrum}
rate=${CAPTURE_LIVE_RATE:-100000}
seconds=${CAPTURE_LIVE_SECONDS:-3}
shape=${CAPTURE_LIVE_SHAPE:-small}
[[ -x $veltrum ]] || { echo "capture_live_bench: no veltrum at $veltrum" >&2; exit 2; }

source "$here/udp_lib.sh"
cc -O2 -o "$work/udp_floor" "$here/udp_floor.c"
printf 'x\n' >"$work/line"

port=$("$flood" port)
"$work/udp_floor" "$port" "$work/line" >/dev/null &
holder=$!
wait_bound "$port"
"$veltrum" --capture lo --port "$port" --quiet --stats 60 >"$work/out" 2>"$work/stats" &
capture=$!
# The capture prints nothing when it starts: a probe of another shape until one line shows it
# has, so the probes' lines can be told from the counted ones.
probe=worked
[[ $shape == worked ]] && probe=small
for _ in $(seq 100); do
  "$flood" send "$port" "$probe" 0 >/dev/null
  sleep 0.05
  [[ -s $work/out ]] && break
done
[[ -s $work/out ]] || { echo "capture_live_bench: the capture printed nothing" >&2; cat "$work/out"; exit 1; }
read -r sent taken < <("$flood" pace "$port" "$shape" "$rate" "$seconds")
wait_drained "$port"
sleep 0.5
kill -TERM "$capture"
wait "$capture" 2>/dev/null || true
holder_lost=$(udp_row "$port" | awk '{ print $NF }')
kill "$holder"
wait "$holder" 2>/dev/null || true
declare -A address=([small]=/a [worked]=/mixer/ch1)
probed=$(grep -c "^{\"address\":\"${address[$probe]}\"" "$work/out" || true)
declare -A per=([small]=1 [worked]=1 [wide]=1 [bundle]=10)
printed=$((($(wc -l <"$work/out") - probed) / per[$shape]))
dropped=$(tail -n 1 "$work/stats" | sed 's/.* dropped=\([^ ]*\) .*/\1/')
awk -v s="$sent" -v t="$taken" -v p="$printed" -v d="$dropped" -v h="$holder_lost" 'BEGIN {
  printf "sent %d datagrams at %.0f/s; veltrum printed %d (%.2f%%); the capture dropped %s; the holder lost %d\n",
         s, s / (t / 1e9), p, (s > 0 ? 100 * p / s : 0), d, h }'
