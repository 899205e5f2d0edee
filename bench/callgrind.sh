#!/usr/bin/env bash
# Instructions per packet under callgrind, for each benchmark shape: the owned tree (decoding
# alone, and with the JSON form of every message), the view (a checked view and a walk reading
# every argument, and with the JSON form, as the receivers do), and the goal for the latter.
#
#   bench/callgrind.sh [BUILD_DIR] [OLD_BUILD_DIR]
#
# BUILD_DIR defaults to build-bench (the bench preset). With OLD_BUILD_DIR, a bench build of
# another commit, the same four columns are counted from it in the same run, and each figure is
# followed by its ratio to the other build's: above 1.00 is more instructions here.
# Each figure is (Ir(N2) - Ir(N1)) / (N2 - N1), so start-up and the first allocations cancel.
set -euo pipefail

root="$(cd "$(dirname "$0")/.." && pwd)"
build="${1:-$root/build-bench}"
old="${2:-}"
harness="$build/bench/callgrind_shapes"
[[ -x "$harness" ]] || { echo "no $harness: build the bench preset first" >&2; exit 1; }
command -v valgrind >/dev/null || { echo "valgrind is not installed" >&2; exit 1; }

n1=1000
n2=3000
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT

# Total instructions of one run of harness $1.
count() {
  local out="$work/callgrind.out"
  valgrind --tool=callgrind --callgrind-out-file="$out" "$1" "$2" "$3" "$4" >/dev/null 2>&1
  awk '/^summary:/ { print $2 }' "$out"
}

per_packet() {
  local a b
  a="$(count "$1" "$2" "$3" "$n1")"
  b="$(count "$1" "$2" "$3" "$n2")"
  echo $(((b - a) / (n2 - n1)))
}

# How one of this build's figures compares with the other build's: "1.02" means 2% more here.
ratio() {
  [[ -n $old ]] || return 0
  local before
  before="$(per_packet "$old/bench/callgrind_shapes" "$2" "$3")"
  awk -v a="$1" -v b="$before" 'BEGIN { printf " (%.3f)", a / b }'
}

printf '%-9s %16s %16s %16s %16s %6s\n' shape decode decode+json view view+json goal
# The goals are per packet; the bundle's is ten messages at 741 each.
for entry in small:714 example:1600 wide:10600 bundle10:7410; do
  shape="${entry%%:*}"
  goal="${entry##*:}"
  row=("$shape")
  for mode in decode json view viewjson; do
    figure="$(per_packet "$harness" "$shape" "$mode")"
    row+=("$figure$(ratio "$figure" "$shape" "$mode")")
    [[ $mode != viewjson ]] || viewjson=$figure
  done
  verdict=ok
  ((viewjson <= goal)) || verdict=OVER
  printf '%-9s %16s %16s %16s %16s %6d %s\n' "${row[@]}" "$goal" "$verdict"
done
