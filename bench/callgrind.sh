#!/usr/bin/env bash
# Instructions per packet under callgrind, for each benchmark shape: decoding alone, and
# decoding plus the JSON form of every message, beside the goal for the latter.
#
#   bench/callgrind.sh [BUILD_DIR]     (default: build-bench, from the bench preset)
#
# Each figure is (Ir(N2) - Ir(N1)) / (N2 - N1), so start-up and the first allocations cancel.
set -euo pipefail

root="$(cd "$(dirname "$0")/.." && pwd)"
build="${1:-$root/build-bench}"
harness="$build/bench/callgrind_shapes"
[[ -x "$harness" ]] || { echo "no $harness: build the bench preset first" >&2; exit 1; }
command -v valgrind >/dev/null || { echo "valgrind is not installed" >&2; exit 1; }

n1=1000
n2=3000
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT

# Total instructions of one run.
count() {
  local out="$work/callgrind.out"
  valgrind --tool=callgrind --callgrind-out-file="$out" "$harness" "$1" "$2" "$3" \
    >/dev/null 2>&1
  awk '/^summary:/ { print $2 }' "$out"
}

per_packet() {
  local a b
  a="$(count "$1" "$2" "$n1")"
  b="$(count "$1" "$2" "$n2")"
  echo $(((b - a) / (n2 - n1)))
}

printf '%-10s %12s %14s %10s  %s\n' shape decode decode+json goal ""
for entry in small:1150 example:2600 wide:17000 bundle10:12000; do
  shape="${entry%%:*}"
  goal="${entry##*:}"
  decode="$(per_packet "$shape" decode)"
  json="$(per_packet "$shape" json)"
  verdict=ok
  ((json <= goal)) || verdict=OVER
  printf '%-10s %12d %14d %10d  %s\n' "$shape" "$decode" "$json" "$goal" "$verdict"
done
