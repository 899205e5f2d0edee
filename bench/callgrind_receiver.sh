#!/usr/bin/env bash
# Instructions per datagram (UDP) and per frame (TCP, SLIP) of the whole receiver under callgrind:
# the system-call wrappers, the batching and the writer, which the codec's own counts
# (bench/callgrind.sh) leave out. Each figure is (Ir(N2) - Ir(N1)) / (N2 - N1) for one message
# "/mixer/ch1/fader ,fis", paced so nothing is dropped; start-up and shutdown cancel.
#
#   bench/callgrind_receiver.sh [path/to/veltrum] [path/to/older/veltrum]
#   CALLGRIND_RECEIVER_OPTIONS="--source --time" bench/callgrind_receiver.sh
#
# With an older build, both are counted in the same run, side by side, with the ratio.
set -euo pipefail

here=$(cd "$(dirname "$0")" && pwd)
veltrum=${1:-$here/../build-bench/cmd/veltrum/veltrum}
old=${2:-}
read -r -a options <<<"${CALLGRIND_RECEIVER_OPTIONS:-}"
n1=1000
n2=4000
[[ -x $veltrum ]] || { echo "callgrind_receiver: no veltrum at $veltrum" >&2; exit 2; }
command -v valgrind >/dev/null || { echo "callgrind_receiver: valgrind is not installed" >&2; exit 2; }
source "$here/scratch.sh"

# Total instructions of binary $1 over protocol $2 for $3 messages.
count() {
  local port out pid
  port=$(python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])')
  out=$work/callgrind.$2.$3
  local args=(--ip 127.0.0.1 --port "$port" "${options[@]}")
  [[ $2 == udp ]] || args+=(--protocol tcp --slip)
  valgrind --tool=callgrind --callgrind-out-file="$out" "$1" "${args[@]}" >/dev/null 2>&1 &
  pid=$!
  python3 - "$2" "$port" "$3" <<'PY'
import socket, struct, sys, time
protocol, port, n = sys.argv[1], int(sys.argv[2]), int(sys.argv[3])
m = (b'/mixer/ch1/fader\0\0\0\0,fis\0\0\0\0' + struct.pack('>f', 0.5) + struct.pack('>i', 42)
     + b'hello\0\0\0')
deadline = time.monotonic() + 30  # valgrind starts slowly
while True:
    try:
        if protocol == 'udp':
            s = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
            time.sleep(3)  # no way to see a UDP socket bound but /proc; plenty under valgrind
        else:
            s = socket.create_connection(('127.0.0.1', port))
        break
    except OSError:
        if time.monotonic() > deadline: raise
        time.sleep(0.2)
for i in range(n):
    if protocol == 'udp':
        s.sendto(m, ('127.0.0.1', port))
    else:
        s.sendall(m + b'\xc0')
    if i % 20 == 0:
        time.sleep(0.002)
s.close()
PY
  sleep 2
  kill "$pid"
  wait "$pid" 2>/dev/null || true
  awk '/^summary:/ { print $2 }' "$out"
}

per() { echo $((($(count "$1" "$2" $n2) - $(count "$1" "$2" $n1)) / (n2 - n1))); }

printf '%-8s %12s' protocol "Ir/message"
[[ -z $old ]] || printf ' %12s %7s' "old Ir" ratio
printf '\n'
for protocol in udp tcp; do
  new=$(per "$veltrum" $protocol)
  printf '%-8s %12d' $protocol "$new"
  if [[ -n $old ]]; then
    before=$(per "$old" $protocol)
    printf ' %12d %7s' "$before" "$(awk -v a="$new" -v b="$before" 'BEGIN { printf "%.3f", a / b }')"
  fi
  printf '\n'
done
