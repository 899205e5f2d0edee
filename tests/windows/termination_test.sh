#!/usr/bin/env bash
# What the end-to-end tests check by POSIX signals, for the Windows build under Wine: Ctrl-C (the
# console event Wine makes of SIGINT) ends veltrum after its last stats line with status 130, a
# second one at once while its output is blocked, and output that fails (a full disk, a closed
# pipe) ends it with status 1 and the system's reason. Lines end in a line feed alone.
# Usage: termination_test.sh VELTRUM, with VELTRUM_TEST_LAUNCHER set to Wine's launcher.
set -u

source "$(dirname "${BASH_SOURCE[0]}")/../peers/peer_lib.sh"

readonly VELTRUM=("${PEER_LAUNCHER[@]}" "$1")
# /a with the int 1, as one datagram.
readonly DATAGRAM='/a\0\0,i\0\0\0\0\0\1'

send_datagram() {
  printf '%b' "$DATAGRAM" >"/dev/udp/127.0.0.1/$1"
}

# Starts veltrum on a free UDP port with "$@" and its output going to $out and $err; sets $pid.
start_veltrum() {
  port=$(free_port) || { echo "FAIL: no free port"; exit 1; }
  timeout "$PEER_LIFETIME" "${VELTRUM[@]}" --ip 127.0.0.1 --port "$port" "$@" >"$out" 2>"$err" &
  pid=$!
  PEER_PIDS+=("$pid")
  wait_for_port udp "$port" || { echo "FAIL: veltrum did not bind UDP $port"; cat "$err"; exit 1; }
}

# Waits for the veltrum started last and puts its exit status in $status.
wait_veltrum() {
  wait "$pid"
  status=$?
  unset 'PEER_PIDS[-1]'
}

out=$PEER_DIR/out
err=$PEER_DIR/err

start_veltrum --stats 60
send_datagram "$port"
wait_for_lines "$out" 3 || fail "no message printed"
expect_output "the message's line" '{"address":"/a","args":[{"value":1,"type":"i"}]}' \
  "$(sed -n 3p "$out")"
if grep -q $'\r' "$out"; then fail "a carriage return in the output"; else echo "ok: line feeds alone"; fi
kill -INT "$pid"
wait_veltrum
expect_output "Ctrl-C: status" 130 "$status"
# The rate depends on how long the run took; Windows has no count of the datagrams it dropped.
if tail -n 1 "$err" | grep -qE '^stats: packets=1 messages=1 errors=0 filtered=0 dropped=n/a '\
'open=0 connections=0 rate=[0-9]+\.[0-9]/s$'; then
  echo "ok: Ctrl-C: the last stats line"
else
  fail "Ctrl-C: the last stats line"
  sed 's/^/    /' "$err"
fi

# A second Ctrl-C ends veltrum at once even while a write to its standard output is blocked (a
# reader that stopped reading), as a second SIGINT does on Linux.
out=$PEER_DIR/stalled
mkfifo "$out"
# Holds the pipe open and reads nothing; opened in the background, as the open waits for veltrum.
sleep "$PEER_LIFETIME" <"$out" &
PEER_PIDS+=("$!")
start_veltrum --buffer 65535
# Each of these datagrams prints a line of 64 KB (its bytes in decimal), so one that arrives
# fills the pipe, however many Wine loses on a loaded machine.
big=/$(head -c 15999 /dev/zero | tr '\0' x)
for _ in $(seq 50); do printf '%s' "$big" >"/dev/udp/127.0.0.1/$port"; done
sleep 1
kill -INT "$pid"
sleep 0.5
if kill -0 "$pid" 2>/dev/null; then
  echo "ok: a first Ctrl-C waits for the blocked output"
  # To the program itself: `timeout` passes on only the first SIGINT it is sent.
  read -r program _ <"/proc/$pid/task/$pid/children"
  kill -INT "$program"
  for _ in $(seq "$PEER_WAIT_TENTHS"); do
    kill -0 "$pid" 2>/dev/null || break
    sleep 0.1
  done
  if kill -0 "$pid" 2>/dev/null; then kill -KILL "$pid"; fi
  wait_veltrum
  expect_output "a second Ctrl-C while the output is blocked: status" 130 "$status"
else
  fail "the output never blocked: the first Ctrl-C ended veltrum"
  wait_veltrum
fi
peer_stop_last

# A pipe whose reader left: Windows has no SIGPIPE, so the write fails, and veltrum ends with
# status 1 and the system's words for it (Wine's for ERROR_NO_DATA; Windows says "The pipe is
# being closed"), not the C runtime's "Invalid argument".
out=$PEER_DIR/closed
mkfifo "$out"
true <"$out" &
start_veltrum
send_datagram "$port"
wait_veltrum
expect_output "a closed pipe: status" 1 "$status"
expect_output "a closed pipe: its reason" "veltrum: write error: Pipe not connected" "$(cat "$err")"

out=/dev/full
start_veltrum
send_datagram "$port"
wait_veltrum
expect_output "a failed write: status" 1 "$status"
if grep -q '^veltrum: write error: .' "$err"; then
  echo "ok: a failed write: its reason ($(cat "$err"))"
else
  fail "a failed write: its reason"
  sed 's/^/    /' "$err"
fi

peer_finish
