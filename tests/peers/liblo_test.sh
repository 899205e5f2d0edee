#!/usr/bin/env bash
# liblo's command-line tools against ours: oscsend to veltrum over UDP, and veltrum-send to
# oscdump over UDP and over TCP with SLIP. Usage: liblo_test.sh VELTRUM VELTRUM_SEND
#
# What liblo and we read differently, and who is right:
# - The colour tag r: liblo does not know it and drops the whole message ("Invalid message
#   received"). r is one of the optional tags of OSC 1.0, which a receiver may leave out, and
#   OSC 1.0 tells it to discard a message with a tag it does not recognise; so both sides are
#   right, and r is proved against osc.js instead.
# - oscsend has no blob or colour letter, so those reach veltrum from osc.js only. Its S, c and m
#   are optional tags of OSC 1.0: veltrum refuses them by default, as OSC 1.0 allows, and reads
#   them with --types all.
# - liblo's oscsend writes the first byte of a c value, not its character: "é" goes as 0xC3, which
#   veltrum prints as U+00C3. veltrum-send writes the character's code point.
# - oscsendfile, given lines of the same time stamp, sends them as one bundle, but writes an S
#   letter there as s. So the bundle's symbol is proved with oscsend alone.
# - liblo 0.31 knows no arrays: oscdump drops a message with [ and ] ("Invalid message received").
#   OSC 1.0 lets a receiver leave them out, so both sides are right, and arrays are proved against
#   osc.js instead.
# - Over TCP, oscsend writes each packet after its 4-byte size (the OSC 1.0 stream form), which
#   veltrum reads with --framing length or auto. liblo's tools cannot be made to send SLIP (only
#   its library can), so SLIP from liblo is not tried; oscdump reads SLIP streams.
# - oscdump (liblo 0.31) drops a bundle that follows an END at the start of a TCP stream, while
#   a message there passes. RFC 1055 lets a sender put an END before every packet and tells the
#   receiver to ignore the empty frame between two ENDs, so liblo is wrong here. veltrum ignores
#   such empty frames (osc.js sends one before every packet); veltrum-send sends none.
set -u

source "$(dirname "${BASH_SOURCE[0]}")/peer_lib.sh"

readonly VELTRUM=("${PEER_LAUNCHER[@]}" "$1")
readonly SEND=("${PEER_LAUNCHER[@]}" "$2")

command -v oscsend >/dev/null || peer_missing "oscsend not found (Debian package liblo-tools)"
command -v oscdump >/dev/null || peer_missing "oscdump not found (Debian package liblo-tools)"

# --- oscsend to veltrum over UDP ------------------------------------------------------------

port=$(free_port) || { echo "FAIL: no free port"; exit 1; }
out=$PEER_DIR/veltrum.out
peer_start "$out" "${VELTRUM[@]}" --ip 127.0.0.1 --port "$port"
wait_for_port udp "$port" || { echo "FAIL: veltrum did not bind UDP $port"; cat "$out"; exit 1; }

# Every datagram gives three lines: "Received UDP packet", its bytes, and the message.
oscsend_case() {
  local name=$1 want=$2
  shift 2
  local before
  before=$(wc -l <"$out")
  if ! timeout 10 oscsend 127.0.0.1 "$port" "$@"; then
    fail "$name: oscsend failed"
    return
  fi
  if ! wait_for_lines "$out" $((before + 3)); then
    fail "$name: veltrum printed no message"
    sed 's/^/    /' "$out"
    return
  fi
  expect_output "oscsend $name" "$want" "$(sed -n "$((before + 3))p" "$out")"
}

oscsend_case "every type both know" \
  '{"address":"/all","args":[{"value":-7,"type":"i"},{"value":9000000000,"type":"h"},{"value":0.1,"type":"f"},{"value":-0.5,"type":"d"},{"value":"a\u003cb","type":"s"},{"value":true,"type":"T"},{"value":false,"type":"F"},{"value":null,"type":"N"},{"value":2147483647,"type":"I"}]}' \
  /all ihfdsTFNI -7 9000000000 0.1 -0.5 'a<b'
oscsend_case "integer limits" \
  '{"address":"/lim","args":[{"value":-2147483648,"type":"i"},{"value":2147483647,"type":"i"},{"value":-9223372036854775808,"type":"h"},{"value":9223372036854775807,"type":"h"}]}' \
  /lim iihh -2147483648 2147483647 -9223372036854775808 9223372036854775807
oscsend_case "float edges at both widths" \
  '{"address":"/flt","args":[{"value":-0,"type":"f"},{"value":1e-7,"type":"f"},{"value":3.4028235e+38,"type":"f"},{"value":1e+21,"type":"d"},{"value":0.000001,"type":"d"}]}' \
  /flt fffdd -0 1e-7 3.4028235e38 1e21 0.000001
oscsend_case "strings: empty, escaped, UTF-8" \
  '{"address":"/str","args":[{"value":"","type":"s"},{"value":"q\"b\\","type":"s"},{"value":"é\u003c\u0026\u003e","type":"s"}]}' \
  /str sss '' 'q"b\' 'é<&>'
oscsend_case "no arguments" '{"address":"/nil","args":[]}' /nil

peer_stop_last

# A message of 300 floats, as SuperCollider sends them, is 1,512 bytes: past the default buffer.
port=$(free_port) || { echo "FAIL: no free port"; exit 1; }
out=$PEER_DIR/veltrum-buffer.out
peer_start "$out" "${VELTRUM[@]}" --ip 127.0.0.1 --port "$port" --buffer 2048
wait_for_port udp "$port" || { echo "FAIL: veltrum did not bind UDP $port"; cat "$out"; exit 1; }
floats=$(printf 'f%.0s' $(seq 300))
values=$(seq 0 299)
want_args=$(for v in $values; do printf ',{"value":%s,"type":"f"}' "$v"; done)
# shellcheck disable=SC2086 # one argument per value
oscsend_case "a 1,512-byte datagram with --buffer 2048" \
  "{\"address\":\"/floats\",\"args\":[${want_args#,}]}" /floats "$floats" $values
bytes_line=$(sed -n 2p "$out")
[[ $(wc -w <<<"$bytes_line") == 1512 ]] || fail "the datagram was not 1,512 bytes"
peer_stop_last

# --- oscsend's optional types to veltrum --types all -----------------------------------------

port=$(free_port) || { echo "FAIL: no free port"; exit 1; }
out=$PEER_DIR/veltrum-types.out
peer_start "$out" "${VELTRUM[@]}" --ip 127.0.0.1 --port "$port" --types all
wait_for_port udp "$port" || { echo "FAIL: veltrum did not bind UDP $port"; cat "$out"; exit 1; }
oscsend_case "symbol, characters and MIDI with --types all" \
  '{"address":"/opt","args":[{"value":"sym","type":"S"},{"value":"A","type":"c"},{"value":"\"","type":"c"},{"value":"\u003c","type":"c"},{"value":[0,144,60,127],"type":"m"},{"value":"","type":"S"},{"value":7,"type":"i"}]}' \
  /opt ScccmSi sym A '"' '<' 00903c7f '' 7

# oscsendfile puts lines of one time stamp into one bundle; veltrum prints its messages in order.
before=$(wc -l <"$out")
printf '%s\n' 'eed3a44d.6f305100 /a cm z 0190407f' 'eed3a44d.6f305100 /b ic 2 B' >"$PEER_DIR/bundle.txt"
if timeout 10 oscsendfile 127.0.0.1 "$port" "$PEER_DIR/bundle.txt" >/dev/null &&
  wait_for_lines "$out" $((before + 4)); then
  expect_output "oscsendfile: a bundle of characters and MIDI with --types all" \
    $'{"address":"/a","args":[{"value":"z","type":"c"},{"value":[1,144,64,127],"type":"m"}]}\n{"address":"/b","args":[{"value":2,"type":"i"},{"value":"B","type":"c"}]}' \
    "$(sed -n "$((before + 3)),\$p" "$out")"
  [[ $(sed -n "$((before + 2))p" "$out") == "[35 98 117 110 100 108 101 0 "* ]] ||
    fail "oscsendfile sent no bundle"
else
  fail "oscsendfile: veltrum printed no bundle"
  sed 's/^/    /' "$out"
fi
peer_stop_last

# Without --types all the same message is refused, with the decoder's line and the error.
port=$(free_port) || { echo "FAIL: no free port"; exit 1; }
out=$PEER_DIR/veltrum-core.out
peer_start "$out" "${VELTRUM[@]}" --ip 127.0.0.1 --port "$port" --quiet
wait_for_port udp "$port" || { echo "FAIL: veltrum did not bind UDP $port"; cat "$out"; exit 1; }
timeout 10 oscsend 127.0.0.1 "$port" /opt iS 7 sym || fail "oscsend failed"
wait_for_lines "$out" 2 || fail "veltrum reported nothing for an optional tag"
expect_output "oscsend's S without --types all" \
  $'unsupported osc type: S\nunsupported osc type: S' "$(cat "$out")"
peer_stop_last

# --- oscsend to veltrum over TCP, in the length form -------------------------------------------

for framing in length auto; do
  port=$(free_port) || { echo "FAIL: no free port"; exit 1; }
  out=$PEER_DIR/veltrum-tcp-$framing.out
  peer_start "$out" "${VELTRUM[@]}" --ip 127.0.0.1 --port "$port" --protocol tcp --framing "$framing"
  wait_for_port tcp "$port" || { echo "FAIL: veltrum did not listen on TCP $port"; cat "$out"; exit 1; }
  # One connection per oscsend; over TCP nothing but the messages is printed.
  for n in 1 2; do
    timeout 10 oscsend "osc.tcp://127.0.0.1:$port" /a i "$n" || fail "oscsend over TCP failed"
    wait_for_lines "$out" "$n" || fail "--framing $framing: veltrum printed no message"
  done
  expect_output "oscsend over TCP with --framing $framing" \
    $'{"address":"/a","args":[{"value":1,"type":"i"}]}\n{"address":"/a","args":[{"value":2,"type":"i"}]}' \
    "$(cat "$out")"
  peer_stop_last
done

# --- veltrum-send to oscdump ----------------------------------------------------------------

# oscdump starts every line with a time stamp, which says nothing about our encoding.
strip_stamp() { sed 's/^[0-9a-f]*\.[0-9a-f]* //' "$1"; }

# send_case NAME LINES WANT ARGS...: veltrum-send ARGS must make oscdump print exactly WANT.
send_case() {
  local name=$1 lines=$2 want=$3
  shift 3
  local before
  before=$(wc -l <"$out")
  if ! timeout 10 "${SEND[@]}" "$@"; then
    fail "$name: veltrum-send failed"
    return
  fi
  if ! wait_for_lines "$out" $((before + lines)); then
    fail "$name: oscdump printed too little"
    sed 's/^/    /' "$out"
    return
  fi
  expect_output "veltrum-send $name" "$want" "$(strip_stamp "$out" | sed -n "$((before + 1)),\$p")"
}

port=$(free_port) || { echo "FAIL: no free port"; exit 1; }
out=$PEER_DIR/oscdump-udp.out
peer_start "$out" oscdump -L "$port"
wait_for_port udp "$port" || { echo "FAIL: oscdump did not bind UDP $port"; cat "$out"; exit 1; }

send_case "every type both know, over UDP" 1 \
  '/all ihfdsbTFNI -7 9000000000 0.100000 -0.500000 "a<b" [3b 0xc0 0xdb 00] #T #F Nil Infinitum' \
  127.0.0.1 "$port" /all ihfdsbTFNI -7 9000000000 0.1 -0.5 'a<b' c0db00
send_case "integer limits" 1 \
  '/lim iihh -2147483648 2147483647 -9223372036854775808 9223372036854775807' \
  127.0.0.1 "$port" /lim iihh -2147483648 2147483647 -9223372036854775808 9223372036854775807
send_case "empty blob, empty string, blob of four" 1 \
  '/e bsb [0b ] "" [4b 0x1 0x2 0x3 0x4]' \
  127.0.0.1 "$port" /e bsb '' '' 01020304
send_case "a bundle of three messages" 3 \
  $'/a i 1\n/b s "x"\n/c ' \
  --bundle 127.0.0.1 "$port" /a i 1 -- /b s x -- /c
send_case "a repeated packet" 3 \
  $'/n h -1\n/n h -1\n/n h -1' \
  --count 3 --rate 100 127.0.0.1 "$port" /n h -1

# oscdump writes a symbol after one quote, a character between two, MIDI in hexadecimal and a
# time tag as its two halves in hexadecimal.
send_case "symbol, character, MIDI and time tags" 1 \
  "/o Scmtt 'sym 'A' MIDI [0x00 0x90 0x3c 0x7f] eed3823c.80000000 00000000.00000001" \
  127.0.0.1 "$port" /o Scmtt sym A 00903c7f 2026-12-21T10:47:24.5Z immediately

peer_stop_last

port=$(free_port) || { echo "FAIL: no free port"; exit 1; }
out=$PEER_DIR/oscdump-tcp.out
peer_start "$out" oscdump -L "osc.tcp://:$port"
wait_for_port tcp "$port" || { echo "FAIL: oscdump did not listen on TCP $port"; cat "$out"; exit 1; }

# The blob holds END and ESC, so the frames carry both escapes.
send_case "SLIP frames over TCP, escapes included" 2 \
  $'/t ib 5 [3b 0xc0 0xdb 00]\n/t ib 5 [3b 0xc0 0xdb 00]' \
  --protocol tcp --count 2 127.0.0.1 "$port" /t ib 5 c0db00
send_case "a bundle over TCP" 2 \
  $'/a d 0.250000\n/b T #T' \
  --protocol tcp --bundle 127.0.0.1 "$port" /a d 0.25 -- /b T

peer_finish
