#!/usr/bin/env bash
# What the live page costs the receivers: UDP and TCP throughput of veltrum with --ui and one
# page open (an event stream read by curl, with the flooded address picked for plotting) beside
# plain veltrum, in turn, round after round; then the peak memory of each after a million
# messages to a million distinct addresses.
#
#   bench/ui_bench.sh [path/to/veltrum]     (default: build-bench/cmd/veltrum/veltrum)
#   UI_BENCH_SECONDS=1.5 UI_BENCH_ROUNDS=3 UI_BENCH_MESSAGES=400000 UI_BENCH_ADDRESSES=1000000 \
#     bench/ui_bench.sh
#
# UDP: udp_flood sends the "small" shape (/a ,i) from two threads for UI_BENCH_SECONDS; handled
# is sent minus the socket's drops. TCP: tcp_load sends UI_BENCH_MESSAGES SLIP-framed messages
# over one connection; the rate runs from the first byte sent to the last line read. Both write
# into a pipe whose reader counts lines. CPU is the receiver's, every thread of it (the page's
# too), from /proc/<pid>/stat, per message handled. The best round of each is kept, since other
# load only ever slows a run, and the ratios of each round pair are listed, with their median.
# Peak RSS is VmHWM from /proc/<pid>/status.
set -euo pipefail

here=$(cd "$(dirname "$0")" && pwd)
veltrum=${1:-$here/../build-bench/cmd/veltrum/veltrum}
seconds=${UI_BENCH_SECONDS:-1.5}
rounds=${UI_BENCH_ROUNDS:-3}
messages=${UI_BENCH_MESSAGES:-400000}
addresses=${UI_BENCH_ADDRESSES:-1000000}
[[ -x $veltrum ]] || { echo "ui_bench: no veltrum at $veltrum (build the bench preset)" >&2; exit 2; }
command -v curl >/dev/null || { echo "ui_bench: curl is needed to hold the page open" >&2; exit 2; }

source "$here/udp_lib.sh"
cc -O2 -o "$work/tcp_load" "$here/tcp_load.c"
cc -O2 -o "$work/ui_addresses" "$here/ui_addresses.c"
load=$work/tcp_load


ticks() { awk '{ print $14 + $15 }' "/proc/$1/stat"; }
hz=$(getconf CLK_TCK)

stop() {
  kill "$1" 2>/dev/null || true
  wait "$1" 2>/dev/null || true
}

# open_page UIPORT ADDRESS: an event stream read into $work/page, its page picking ADDRESS;
# sets page (curl's pid).
open_page() {
  wait_listening "$1"
  curl -sN "http://127.0.0.1:$1/events" >"$work/page" &
  page=$!
  local client=""
  for _ in $(seq 500); do
    client=$(sed -n 's/^data: {"client":"\([0-9a-f]*\)".*$/\1/p' "$work/page")
    [[ -n $client ]] && break
    sleep 0.01
  done
  curl -s "http://127.0.0.1:$1/state?client=$client&sort=rate&picks=1&pick=$2" >/dev/null
}

# start MODE PROTOCOL: veltrum, plain or with --ui and a page, writing into $work/fifo read by
# READER; sets pid, port, page.
start() {
  local mode=$1 protocol=$2 ui
  page=""
  if [[ $protocol == udp ]]; then
    port=$("$flood" port)
    args=(--ip 127.0.0.1 --port "$port")
  else
    port=$("$load" port)
    args=(--protocol tcp --slip --ip 127.0.0.1 --port "$port")
  fi
  if [[ $mode == ui ]]; then
    ui=$("$load" port)
    args+=(--ui "$ui")
  fi
  "$veltrum" "${args[@]}" >"$work/fifo" &
  pid=$!
  if [[ $protocol == udp ]]; then wait_bound "$port"; else wait_listening "$port"; fi
  if [[ $mode == ui ]]; then open_page "$ui" "${3:-/a}"; fi
}

# udp_run MODE: sets rate (datagrams handled per second).
udp_run() {
  rm -f "$work/fifo"
  mkfifo "$work/fifo"
  wc -l <"$work/fifo" >"$work/count" &
  local reader=$! sent drops t0 t1
  start "$1" udp /a
  local c0 c1
  c0=$(ticks "$pid")
  t0=$(date +%s%N)
  read -r sent _ < <(nice -n 10 "$flood" send "$port" small "$seconds" 2)
  wait_drained "$port"
  t1=$(date +%s%N)
  c1=$(ticks "$pid")
  drops=$(udp_row "$port" | awk '{ print $NF }')
  [[ -z $page ]] || stop "$page"
  stop "$pid"
  wait "$reader" || true
  rate=$(awk -v n=$((sent - drops)) -v t=$((t1 - t0)) 'BEGIN { printf "%.0f", n / (t / 1e9) }')
  cpu=$(awk -v n=$((sent - drops)) -v c=$((c1 - c0)) -v hz="$hz" \
    'BEGIN { printf "%.1f", (n > 0 ? c / hz * 1e9 / n : 0) }')
}

# tcp_run MODE: sets rate (messages per second).
tcp_run() {
  rm -f "$work/fifo"
  mkfifo "$work/fifo"
  "$load" drain "$messages" 60 <"$work/fifo" >"$work/end" &
  local reader=$! start_ns end_ns
  start "$1" tcp /bench
  local c0 c1
  c0=$(ticks "$pid")
  read -r start_ns _ < <("$load" send "$port" 1 "$messages")
  wait "$reader" || true
  c1=$(ticks "$pid")
  read -r end_ns _ <"$work/end"
  [[ -z $page ]] || stop "$page"
  stop "$pid"
  if [[ $end_ns == timeout ]]; then rate=0 cpu=0; return; fi
  rate=$(awk -v n="$messages" -v t=$((end_ns - start_ns)) 'BEGIN { printf "%.0f", n / (t / 1e9) }')
  cpu=$(awk -v n="$messages" -v c=$((c1 - c0)) -v hz="$hz" 'BEGIN { printf "%.1f", c / hz * 1e9 / n }')
}

median() { tr ' ' '\n' | grep . | sort -g | awk '{ v[NR] = $1 } END { print v[int((NR + 1) / 2)] }'; }
ratio() { awk -v a="$1" -v b="$2" 'BEGIN { printf "%.2f", (b > 0 ? a / b : 0) }'; }

printf '%-5s %10s %10s %6s %7s | %8s %8s %7s | %s\n' proto "plain/s" "ui+page/s" ratio median \
  "plain ns" "ui ns" median "rate ratios; cpu ratios (plain/ui), each round"
for protocol in udp tcp; do
  best_plain=0 best_ui=0 rates="" cpus="" plain_cpu="" ui_cpu=""
  for ((round = 0; round < rounds; ++round)); do
    "${protocol}_run" plain
    plain=$rate plain_cpu+=" $cpu" pc=$cpu
    "${protocol}_run" ui
    withui=$rate ui_cpu+=" $cpu"
    ((plain > best_plain)) && best_plain=$plain
    ((withui > best_ui)) && best_ui=$withui
    rates+=" $(ratio "$withui" "$plain")"
    cpus+=" $(ratio "$pc" "$cpu")"
  done
  printf '%-5s %10d %10d %6s %7s | %8s %8s %7s | %s;%s\n' "$protocol" "$best_plain" "$best_ui" \
    "$(ratio "$best_ui" "$best_plain")" "$(median <<<"$rates")" "$(median <<<"$plain_cpu")" \
    "$(median <<<"$ui_cpu")" "$(median <<<"$cpus")" "$rates" "$cpus"
done
echo "ns: the receiver's CPU time per message handled, median of the rounds; a cpu ratio of 0.9"
echo "means the page costs a tenth more CPU per message."

# Memory: a million distinct addresses over TCP, so that none is lost.
printf '\n%-9s %12s %10s   %s\n' memory messages "VmHWM MiB" "the page's header after them"
for mode in plain ui; do
  rm -f "$work/fifo"
  mkfifo "$work/fifo"
  "$load" drain "$addresses" 120 <"$work/fifo" >"$work/end" &
  reader=$!
  start "$mode" tcp /addr/0000000
  "$work/ui_addresses" "$port" "$addresses"
  wait "$reader" || true
  header=""
  if [[ -n $page ]]; then
    sleep 0.3
    header=$(grep '^data: {"t"' "$work/page" | tail -1 |
      sed 's/^data: {"t":[0-9.e-]*,\("addresses":[0-9]*,"messages":[0-9]*\).*\("other":{"n":[0-9]*\).*/\1,\2}/')
    stop "$page"
  fi
  rss=$(awk '/^VmHWM/ { printf "%.1f", $2 / 1024 }' "/proc/$pid/status")
  stop "$pid"
  printf '%-9s %12d %10s   %s\n' "$mode" "$addresses" "$rss" "$header"
done
