#!/usr/bin/env bash
# UDP into the Windows build under Wine: a Linux sender paces small datagrams ("/a" one int32) at
# RATE a second for SECONDS into veltrum.exe and into winsock_floor.exe (one recvfrom loop,
# writing nothing) in turn, ROUNDS times, and prints for each run how many were sent, how many
# the receiver took, and how many the socket's Linux queue under Wine dropped (/proc/net/udp).
# veltrum.exe writes into a pipe that a reader empties, as when piped into another program.
#
#   bench/udp_wine.sh [build-windows] [veltrum options...]
#   UDP_WINE_RATE=100000 UDP_WINE_SECONDS=10 UDP_WINE_ROUNDS=3 bench/udp_wine.sh
#   UDP_WINE_BASELINE=other/veltrum.exe bench/udp_wine.sh    (that one too, in every round)
set -euo pipefail

here=$(cd "$(dirname "$0")" && pwd)
build=$(cd "${1:-$here/../build-windows}" && pwd)
shift || true
veltrum=$build/cmd/veltrum/veltrum.exe
rate=${UDP_WINE_RATE:-100000}
seconds=${UDP_WINE_SECONDS:-10}
rounds=${UDP_WINE_ROUNDS:-3}
wine=$(command -v wine64 || echo /usr/lib/wine/wine64)
[[ -f $veltrum ]] || { echo "udp_wine: no $veltrum (cmake --workflow --preset windows)" >&2; exit 2; }

source "$here/udp_lib.sh"
x86_64-w64-mingw32-gcc-posix -O2 -Wall -o "$work/winsock_floor.exe" "$here/winsock_floor.c" \
  -lws2_32
export WINEPREFIX=${WINEPREFIX:-$build/wine-prefix} WINEDEBUG=-all
# Wine's session up before the first run, so neither receiver pays for its start.
"$wine" cmd /c exit </dev/null >/dev/null 2>&1 || true

printf '%-6s %-8s %10s %10s %10s %8s\n' round receiver sent received dropped lost%
for ((round = 1; round <= rounds; ++round)); do
  for receiver in veltrum ${UDP_WINE_BASELINE:+baseline} floor; do
    port=$("$flood" port)
    reader=
    if [[ $receiver != floor ]]; then
      program=$veltrum
      if [[ $receiver == baseline ]]; then program=$UDP_WINE_BASELINE; fi
      rm -f "$work/fifo"
      mkfifo "$work/fifo"
      { grep -c '^{' || true; } <"$work/fifo" >"$work/count" &
      reader=$!
      "$wine" "$program" --ip 127.0.0.1 --port "$port" "$@" >"$work/fifo" 2>/dev/null &
    else
      "$wine" "$work/winsock_floor.exe" "$port" >"$work/count" &
    fi
    pid=$!
    wait_bound "$port"
    read -r sent _ < <("$flood" pace "$port" small "$rate" "$seconds")
    wait_drained "$port"
    drops=$(udp_row "$port" | awk '{ print $NF }')
    # Ctrl-C ends veltrum.exe with its lines whole; the floor ends by itself.
    if [[ $receiver != floor ]]; then kill -INT "$pid"; fi
    wait "$pid" || true
    if [[ -n $reader ]]; then wait "$reader" || true; fi
    received=$(tr -d '\r' <"$work/count")
    awk -v r="$round" -v n="$receiver" -v s="$sent" -v g="$received" -v d="$drops" \
      'BEGIN { printf "%-6s %-8s %10d %10d %10d %8.2f\n", r, n, s, g, d, (s > 0 ? 100 * (s - g) / s : 0) }'
  done
done
