# Shared by the peer tests: skipping, free loopback ports, waiting with a bound, and ending every
# process a test started. Source it from bash.

# CTest reads this exit status as "skipped".
readonly PEER_SKIP=77
# No wait in these tests lasts longer than this many tenths of a second.
readonly PEER_WAIT_TENTHS=50
# A started process is killed after this many seconds even if this script dies first.
readonly PEER_LIFETIME=60

# The words that run each program under test, from VELTRUM_TEST_LAUNCHER (split at blanks): none
# for a native build, Wine's launcher for a Windows build.
read -ra PEER_LAUNCHER <<<"${VELTRUM_TEST_LAUNCHER:-}"
readonly PEER_LAUNCHER

PEER_PIDS=()
PEER_DIR=$(mktemp -d "${TMPDIR:-/tmp}/veltrum-peer.XXXXXX")
readonly PEER_DIR

peer_cleanup() {
  local pid
  for pid in "${PEER_PIDS[@]}"; do kill "$pid" 2>/dev/null; done
  for pid in "${PEER_PIDS[@]}"; do wait "$pid" 2>/dev/null; done
  rm -rf "$PEER_DIR"
}
trap peer_cleanup EXIT

# A missing peer skips the test, unless VELTRUM_REQUIRE_PEERS=1 makes it a failure.
peer_missing() {
  if [[ ${VELTRUM_REQUIRE_PEERS:-} == 1 ]]; then
    echo "FAIL: $1 (VELTRUM_REQUIRE_PEERS=1 requires every peer)"
    exit 1
  fi
  echo "SKIP: $1"
  exit "$PEER_SKIP"
}

FAILURES=0
fail() {
  echo "FAIL: $*"
  FAILURES=$((FAILURES + 1))
}

# Starts "$@" in the background with its output in file $PEER_OUT; its pid is kept for cleanup.
# `timeout` bounds its life, and forwards the SIGTERM of the cleanup to it.
peer_start() {
  local out=$1
  shift
  timeout "$PEER_LIFETIME" "$@" >"$out" 2>&1 &
  PEER_PIDS+=("$!")
}

# Ends the process started last and waits for it, so its output file is complete.
peer_stop_last() {
  local pid=${PEER_PIDS[-1]}
  kill "$pid" 2>/dev/null
  wait "$pid" 2>/dev/null
  unset 'PEER_PIDS[-1]'
}

# Whether a socket of kind udp (bound, state 07) or tcp (listening, state 0A) holds port $2.
port_in_state() {
  local table=/proc/net/$1 state=07
  [[ $1 == tcp ]] && state=0A
  awk -v port="$(printf '%04X' "$2")" -v state="$state" \
    'NR > 1 { split($2, local, ":"); if (local[2] == port && $4 == state) found = 1 }
     END { exit !found }' "$table"
}

port_in_use() {
  local hex
  hex=$(printf ':%04X ' "$1")
  grep -q "$hex" /proc/net/udp /proc/net/tcp
}

# A loopback port that neither UDP nor TCP uses at the moment.
free_port() {
  local port
  for _ in $(seq 100); do
    port=$((20000 + RANDOM % 40000))
    if ! port_in_use "$port"; then
      echo "$port"
      return 0
    fi
  done
  return 1
}

wait_for_port() {
  for _ in $(seq "$PEER_WAIT_TENTHS"); do
    port_in_state "$1" "$2" && return 0
    sleep 0.1
  done
  return 1
}

# Waits until file $1 holds at least $2 lines.
wait_for_lines() {
  for _ in $(seq "$PEER_WAIT_TENTHS"); do
    (($(wc -l <"$1") >= $2)) && return 0
    sleep 0.1
  done
  return 1
}

# Compares what a receiver printed with what the case expects; names the case on failure.
expect_output() {
  local name=$1 want=$2 got=$3
  if [[ $got != "$want" ]]; then
    fail "$name"
    diff <(printf '%s\n' "$want") <(printf '%s\n' "$got") | sed 's/^/    /'
  else
    echo "ok: $name"
  fi
}

peer_finish() {
  if ((FAILURES > 0)); then
    echo "$FAILURES case(s) failed"
    exit 1
  fi
  echo "all cases passed"
  exit 0
}
