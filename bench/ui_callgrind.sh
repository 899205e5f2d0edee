#!/usr/bin/env bash
# Instructions per UDP datagram of the receiving thread, of the whole process, and of the path
# every message takes (appendMessageLine: its JSON line and the tap), with --ui and one page
# open, under callgrind: (Ir(N2) - Ir(N1)) / (N2 - N1) for the message "/mixer/ch1/fader ,fis", paced so
# nothing is dropped, as bench/callgrind_receiver.sh counts them without the page. Once with the
# page picking nothing, once with it picking the flooded address (every message then also goes
# into the plot's buckets and the recent lines). The page is an event stream read by curl, for
# the whole run, the page's thread merging twenty times a second.
#
#   bench/ui_callgrind.sh [path/to/veltrum] [path/to/older/veltrum]
#
# With an older build, both are counted in the same run, in turn, with the ratio.
set -euo pipefail

here=$(cd "$(dirname "$0")" && pwd)
veltrum=${1:-$here/../build-bench/cmd/veltrum/veltrum}
old=${2:-}
n1=1000
n2=4000
[[ -x $veltrum ]] || { echo "ui_callgrind: no veltrum at $veltrum" >&2; exit 2; }
command -v valgrind >/dev/null || { echo "ui_callgrind: valgrind is not installed" >&2; exit 2; }
command -v curl >/dev/null || { echo "ui_callgrind: curl is needed to hold the page open" >&2; exit 2; }
source "$here/scratch.sh"

free_port() {
  python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])'
}

# Total instructions of binary $1 for $2 messages, the page picking $3 (or nothing).
count() {
  local port ui out pid page client=""
  port=$(free_port)
  ui=$(free_port)
  out=$work/callgrind.$2.$$.$RANDOM
  valgrind --tool=callgrind --separate-threads=yes --callgrind-out-file="$out" "$1" --ip 127.0.0.1 --port "$port" \
    --ui "$ui" >/dev/null 2>&1 &
  pid=$!
  for _ in $(seq 60); do
    curl -s -o /dev/null "http://127.0.0.1:$ui/" && break
    sleep 0.5
  done
  curl -sN "http://127.0.0.1:$ui/events" >"$work/page" &
  page=$!
  for _ in $(seq 200); do
    client=$(sed -n 's/^data: {"client":"*\([0-9a-f]*\)"*[,}].*$/\1/p' "$work/page")
    [[ -n $client ]] && break
    sleep 0.05
  done
  [[ -z $3 ]] || curl -s "http://127.0.0.1:$ui/state?client=$client&picks=1&pick=$3" >/dev/null
  python3 - "$port" "$2" <<'PY'
import socket, struct, sys, time
port, n = int(sys.argv[1]), int(sys.argv[2])
m = (b'/mixer/ch1/fader\0\0\0\0,fis\0\0\0\0' + struct.pack('>f', 0.5) + struct.pack('>i', 42)
     + b'hello\0\0\0')
s = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
for i in range(n):
    s.sendto(m, ('127.0.0.1', port))
    if i % 20 == 0:
        time.sleep(0.002)
PY
  sleep 2
  kill "$page" "$pid"
  wait "$pid" 2>/dev/null || true
  wait "$page" 2>/dev/null || true
  # The receiving thread (the main one, over UDP), every thread, and the path of each message
  # from its view to its line and the tap (appendMessageLine, inclusive), which no batching moves.
  awk '/^summary:/ { print $2 }' "$out-01"
  cat "$out"-* | awk '/^summary:/ { sum += $2 } END { print sum }'
  callgrind_annotate --inclusive=yes "$out-01" 2>/dev/null |
    awk -v n="$2" '/appendMessageLine/ { gsub(",", "", $1); print int($1 / n); exit }'
}

# "receiver-thread whole-process message-path" instructions per message.
per() {
  local a b
  a=($(count "$1" $n1 "$2"))
  b=($(count "$1" $n2 "$2"))
  echo $(((b[0] - a[0]) / (n2 - n1))) $(((b[1] - a[1]) / (n2 - n1))) "${b[2]}"
}
ratio() { awk -v a="$1" -v b="$2" 'BEGIN { printf "%.3f", a / b }'; }

# Each figure is the median of $rounds rounds, old and new in turn: how the datagrams fall into
# batches moves a single count by a few per cent.
rounds=${UI_CALLGRIND_ROUNDS:-3}
median() { printf '%s\n' "$@" | sort -n | awk '{ a[NR] = $1 } END { print a[int((NR + 1) / 2)] }'; }
printf '%-16s %10s %10s %10s' page receiver process path
[[ -z $old ]] || printf ' | %10s %10s %10s | %7s %7s %7s' "old recv" "old proc" "old path" ratio ratio ratio
printf '   (Ir per message, median of %d)\n' "$rounds"
for pick in "" "%2Fmixer%2Fch1%2Ffader"; do
  label=$([[ -z $pick ]] && echo "open, no pick" || echo "open, picked")
  n0=() n1s=() n2s=() o0=() o1=() o2=()
  for _ in $(seq "$rounds"); do
    new=($(per "$veltrum" "$pick"))
    n0+=("${new[0]}") n1s+=("${new[1]}") n2s+=("${new[2]}")
    if [[ -n $old ]]; then
      before=($(per "$old" "$pick"))
      o0+=("${before[0]}") o1+=("${before[1]}") o2+=("${before[2]}")
    fi
  done
  a=$(median "${n0[@]}") b=$(median "${n1s[@]}") c=$(median "${n2s[@]}")
  printf '%-16s %10d %10d %10d' "$label" "$a" "$b" "$c"
  if [[ -n $old ]]; then
    x=$(median "${o0[@]}") y=$(median "${o1[@]}") z=$(median "${o2[@]}")
    printf ' | %10d %10d %10d | %7s %7s %7s' "$x" "$y" "$z" "$(ratio "$a" "$x")" "$(ratio "$b" "$y")" \
      "$(ratio "$c" "$z")"
  fi
  printf '\n'
done
