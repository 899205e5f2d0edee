#!/usr/bin/env bash
# As many connections as the descriptor limit allows: TCP_MANY connections (19,000 by default),
# spread over processes of 9,500 with source addresses 127.0.0.2, 127.0.0.3, ..., each send one
# numbered frame and stay open. Every number must come out once. Prints veltrum's threads, its
# RSS idle and with every connection open, the cost per connection, and what 100,000 connections
# would take at that cost.
#
#   bench/tcp_many.sh [path/to/veltrum]     (default: build-bench/cmd/veltrum/veltrum)
#   TCP_MANY=19000 bench/tcp_many.sh
set -euo pipefail

here=$(cd "$(dirname "$0")" && pwd)
veltrum=${1:-$here/../build-bench/cmd/veltrum/veltrum}
total=${TCP_MANY:-19000}
per_process=9500
[[ -x $veltrum ]] || { echo "tcp_many: no veltrum at $veltrum (build the bench preset)" >&2; exit 2; }
ulimit -n "$(ulimit -Hn)"

source "$here/scratch.sh"

cc -O2 -o "$work/tcp_many" "$here/tcp_many.c"
cc -O2 -o "$work/tcp_load" "$here/tcp_load.c"
port=$("$work/tcp_load" port)
mkfifo "$work/fifo"
"$work/tcp_many" count "$total" 120 <"$work/fifo" >"$work/count" &
counter=$!
"$veltrum" --protocol tcp --slip --ip 127.0.0.1 --port "$port" >"$work/fifo" &
pid=$!
hex=$(printf '%04X' "$port")
for _ in $(seq 500); do
  awk -v p=":$hex" '$2 ~ p"$" && $4 == "0A" { f = 1 } END { exit !f }' /proc/net/tcp && break
  sleep 0.01
done
sleep 0.5
status() { awk -v k="$1:" '$1 == k { print $2 }' "/proc/$pid/status"; }
idle_kb=$(status VmRSS)
idle_threads=$(status Threads)

start=$(date +%s.%N)
holders=()
for ((first = 0, i = 2; first < total; first += per_process, ++i)); do
  n=$((total - first < per_process ? total - first : per_process))
  "$work/tcp_many" hold "$port" "127.0.0.$i" "$n" "$first" 120 >"$work/hold$i" &
  holders+=($!)
done
wait "$counter" || true
end=$(date +%s.%N)
read -r distinct duplicates other <"$work/count" || true
sleep 1
peak_kb=$(status VmHWM)
open_kb=$(status VmRSS)
threads=$(status Threads)
fds=$(ls "/proc/$pid/fd" | wc -l)
kill "${holders[@]}" 2>/dev/null || true
for _ in $(seq 200); do
  (($(ls "/proc/$pid/fd" | wc -l) < 100)) && break
  sleep 0.05
done
# The loops end the closed connections' coroutines as they see the ends of their streams.
sleep 2
closed_kb=$(status VmRSS)

awk -v total="$total" -v distinct="$distinct" -v dup="$duplicates" -v other="$other" \
  -v secs="$(awk -v a="$start" -v b="$end" 'BEGIN { print b - a }')" -v fds="$fds" \
  -v threads="$threads" -v idle_threads="$idle_threads" -v cores="$(nproc)" \
  -v idle="$idle_kb" -v peak="$peak_kb" -v open="$open_kb" -v closed="$closed_kb" 'BEGIN {
  per = (peak - idle) * 1024 / total
  printf "connections          %d asked, %d descriptors open in veltrum\n", total, fds
  printf "messages             %d of %d printed once, %d twice, %d other lines, in %.1f s\n",
         distinct, total, dup, other, secs
  printf "threads              %d idle, %d with every connection (cores %d)\n",
         idle_threads, threads, cores
  printf "RSS                  %.1f MiB idle, peak %.1f MiB, %.1f MiB open, %.1f MiB closed\n",
         idle / 1024, peak / 1024, open / 1024, closed / 1024
  printf "per connection       %.0f bytes of peak RSS above idle (goal <= 2048)\n", per
  printf "100,000 connections  %.0f MiB projected\n", (idle * 1024 + per * 100000) / 1048576
}'
