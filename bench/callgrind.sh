#!/usr/bin/env bash
# Instructions per packet under callgrind, for each benchmark shape: the owned tree (decoding
# alone, and with the JSON form of every message), the view (a checked view and a walk reading
# every argument, and with the JSON form, as the receivers do), and the goal for the latter.
#
#   bench/callgrind.sh [BUILD_DIR] [OLD_BUILD_DIR]
#
# BUILD_DIR defaults to build-bench (the bench preset). With OLD_BUILD_DIR, a bench build of an
# earlier commit, its owned decode + JSON is counted in the same run, for the ratio.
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

printf '%-9s %8s %12s %6s %13s %6s  %s\n' shape decode decode+json view view+json goal \
  "${old:+old json, ratio}"
# The goals are per packet; the bundle's is ten messages at 741 each.
for entry in small:714 example:1600 wide:10600 bundle10:7410; do
  shape="${entry%%:*}"
  goal="${entry##*:}"
  decode="$(per_packet "$harness" "$shape" decode)"
  json="$(per_packet "$harness" "$shape" json)"
  view="$(per_packet "$harness" "$shape" view)"
  viewjson="$(per_packet "$harness" "$shape" viewjson)"
  verdict=ok
  ((viewjson <= goal)) || verdict=OVER
  extra=""
  if [[ -n $old ]]; then
    before="$(per_packet "$old/bench/callgrind_shapes" "$shape" json)"
    extra="$before $(awk -v a="$viewjson" -v b="$before" 'BEGIN { printf "%.2f", a / b }')"
  fi
  printf '%-9s %8d %12d %6d %9d %4s %6d  %s\n' "$shape" "$decode" "$json" "$view" "$viewjson" \
    "$verdict" "$goal" "$extra"
done
