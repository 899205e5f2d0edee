#!/usr/bin/env bash
# veltrum --read of a capture of at least 1 GiB, beside tshark decoding the same file and beside
# veltrum's own UDP receiver printing the same messages from a socket.
#
#   bench/capture_read_bench.sh [path/to/veltrum]   (default: build-bench/cmd/veltrum/veltrum)
#   CAPTURE_BENCH_MB=1024 CAPTURE_BENCH_ROUNDS=2 CAPTURE_BENCH_TSHARK=1 bench/capture_read_bench.sh
#
# capture_gen.c writes the capture: datagrams of the four benchmark shapes to UDP port 9000, and
# two TCP connections, SLIP to port 9001 and the size framing to 9002. veltrum reads the whole
# file once per protocol and port (--quiet, as tshark prints only addresses), into /dev/null and
# into a file, every case CAPTURE_BENCH_ROUNDS times in turn, the best kept. tshark reads it once
# with OSC decoded on all three ports, printing each message's address, its cheapest output.
# First, on a small capture of the same kind, veltrum's addresses and tshark's are compared one
# by one, as a second opinion on the decoding. The socket path: the UDP receiver fed by
# udp_flood, one shape at a time, beside --read of a capture of those datagrams alone. Big files
# live in the scratch directory and go with it.
set -euo pipefail

here=$(cd "$(dirname "$0")" && pwd)
veltrum=${1:-$here/../build-bench/cmd/veltrum/veltrum}
megabytes=${CAPTURE_BENCH_MB:-1024}
rounds=${CAPTURE_BENCH_ROUNDS:-2}
with_tshark=${CAPTURE_BENCH_TSHARK:-1}
[[ -x $veltrum ]] || { echo "capture_read_bench: no veltrum at $veltrum" >&2; exit 2; }
if ((with_tshark)) && ! command -v tshark >/dev/null; then
  echo "capture_read_bench: no tshark (apt-get install tshark), or CAPTURE_BENCH_TSHARK=0" >&2
  exit 2
fi

source "$here/udp_lib.sh"
cc -O2 -o "$work/capture_gen" "$here/capture_gen.c"

passes=(udp slip length)
declare -A args=([udp]="--port 9000" [slip]="--port 9001 --protocol tcp --framing slip"
                 [length]="--port 9002 --protocol tcp --framing length")

now() { date +%s%N; }

# tshark's addresses, one a line, in the order of the file.
tshark_addresses() {
  tshark -r "$1" --enable-heuristic osc_udp -d tcp.port==9001,osc -d tcp.port==9002,osc \
    -T fields -e osc.message.header.path 2>/dev/null | tr ',' '\n' | grep -v '^$'
}
veltrum_addresses() {
  local pass
  for pass in "${passes[@]}"; do
    # shellcheck disable=SC2086  # the pass's options, split at blanks
    "$veltrum" --read "$1" --quiet ${args[$pass]} | sed 's/^{"address":"\([^"]*\)".*/\1/'
  done
}

if ((with_tshark)); then
  "$work/capture_gen" "$work/check.pcap" 2 >/dev/null
  if diff <(tshark_addresses "$work/check.pcap" | sort) \
    <(veltrum_addresses "$work/check.pcap" | sort) >/dev/null; then
    echo "cross-check: $(tshark_addresses "$work/check.pcap" | wc -l) addresses, the same as tshark's"
  else
    echo "cross-check: veltrum's addresses differ from tshark's" >&2
    exit 1
  fi
fi

read -r datagrams udp_messages slip_messages length_messages bytes \
  < <("$work/capture_gen" "$work/big.pcap" "$megabytes")
declare -A expected=([udp]=$udp_messages [slip]=$slip_messages [length]=$length_messages)
total=$((udp_messages + slip_messages + length_messages))
echo "capture: $((bytes >> 20)) MiB, $datagrams datagrams ($udp_messages messages), SLIP" \
  "$slip_messages messages, size framing $length_messages, $total in all"

declare -A best
for ((round = 0; round < rounds; ++round)); do
  for pass in "${passes[@]}"; do
    for sink in null file; do
      out=/dev/null
      [[ $sink == file ]] && out=$work/out.jsonl
      t0=$(now)
      # shellcheck disable=SC2086
      "$veltrum" --read "$work/big.pcap" --quiet ${args[$pass]} >"$out"
      t=$(($(now) - t0))
      if [[ $sink == file ]]; then
        lines=$(wc -l <"$out")
        ((lines == expected[$pass])) ||
          { echo "capture_read_bench: $pass: $lines lines, ${expected[$pass]} expected" >&2; exit 1; }
        rm -f "$out"
      fi
      key=$pass.$sink
      if [[ -z ${best[$key]:-} ]] || ((t < best[$key])); then best[$key]=$t; fi
    done
  done
done

printf '%-7s %-5s %10s %12s %9s\n' pass sink seconds "messages/s" "MB/s"
for sink in null file; do
  sum=0
  for pass in "${passes[@]}"; do
    t=${best[$pass.$sink]}
    sum=$((sum + t))
    awk -v p="$pass" -v k="$sink" -v t="$t" -v m="${expected[$pass]}" -v b="$bytes" \
      'BEGIN { printf "%-7s %-5s %10.2f %12.0f %9.0f\n", p, k, t / 1e9, m / (t / 1e9), b / 1e6 / (t / 1e9) }'
  done
  best[all.$sink]=$sum
  awk -v k="$sink" -v t="$sum" -v m="$total" -v b="$bytes" \
    'BEGIN { printf "%-7s %-5s %10.2f %12.0f %9.0f   (the three passes, each reading the whole file)\n",
             "all", k, t / 1e9, m / (t / 1e9), 3 * b / 1e6 / (t / 1e9) }'
done

if ((with_tshark)); then
  t0=$(now)
  got=$(tshark_addresses "$work/big.pcap" | wc -l)
  t=$(($(now) - t0))
  awk -v t="$t" -v m="$got" -v b="$bytes" -v v="${best[all.null]}" -v f="${best[all.file]}" \
    -v n="$total" 'BEGIN {
      printf "tshark  one   %10.2f %12.0f %9.0f   (%d addresses)\n", t / 1e9, m / (t / 1e9), b / 1e6 / (t / 1e9), m
      printf "veltrum over tshark, messages/s: %.1fx into /dev/null, %.1fx into a file\n",
             (n / (v / 1e9)) / (m / (t / 1e9)), (n / (f / 1e9)) / (m / (t / 1e9)) }'
fi
rm -f "$work/big.pcap"

# The socket path: the same datagrams sent to a receiver, one shape at a time, beside --read
# of a capture of those datagrams alone.
"$work/capture_gen" "$work/udp.pcap" 256 udp >"$work/udp.counts"
read -r _ udp_only _ _ udp_bytes <"$work/udp.counts"
read_best=
for ((round = 0; round < rounds; ++round)); do
  t0=$(now)
  "$veltrum" --read "$work/udp.pcap" --quiet --port 9000 >/dev/null
  t=$(($(now) - t0))
  if [[ -z $read_best ]] || ((t < read_best)); then read_best=$t; fi
done
rm -f "$work/udp.pcap"
declare -A per=([small]=1 [worked]=1 [wide]=1 [bundle]=10)
socket_messages=0 socket_ns=0
for shape in small worked wide bundle; do
  port=$("$flood" port)
  "$veltrum" --ip 127.0.0.1 --port "$port" --quiet >/dev/null &
  pid=$!
  wait_bound "$port"
  t0=$(now)
  read -r sent _ < <(nice -n 10 "$flood" send "$port" "$shape" 1.5 2)
  wait_drained "$port"
  t=$(($(now) - t0))
  drops=$(udp_row "$port" | awk '{ print $NF }')
  kill "$pid"
  wait "$pid" 2>/dev/null || true
  socket_messages=$((socket_messages + (sent - drops) * per[$shape]))
  socket_ns=$((socket_ns + t))
done
awk -v rm="$udp_only" -v rt="$read_best" -v sm="$socket_messages" -v st="$socket_ns" 'BEGIN {
  printf "UDP from a capture of the four shapes: %.0f messages/s; from a socket: %.0f messages/s; %.1fx\n",
         rm / (rt / 1e9), sm / (st / 1e9), (rm / (rt / 1e9)) / (sm / (st / 1e9)) }'
