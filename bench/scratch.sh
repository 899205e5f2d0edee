# Shared by the benchmark scripts: a scratch directory that goes with the script, ending the
# processes it started on every way out, and waiting for a TCP listener. Source it from bash.

work=$(mktemp -d)
# Ends what is still running of the receivers and readers the script started (its own jobs,
# which cannot have been reaped yet, so their ids are still theirs).
cleanup() {
  local running
  running=$(jobs -p)
  # shellcheck disable=SC2086  # one word per job id
  [[ -z $running ]] || kill $running 2>/dev/null || true
  wait 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT
trap 'exit 130' INT TERM

# wait_listening PORT: until something listens on 127.0.0.1's TCP PORT, for at most 5 s.
wait_listening() {
  local hex
  hex=$(printf '%04X' "$1")
  for _ in $(seq 500); do
    awk -v p=":$hex" '$2 ~ p"$" && $4 == "0A" { found = 1 } END { exit !found }' /proc/net/tcp &&
      return 0
    sleep 0.01
  done
  echo "${0##*/}: nothing listens on port $1" >&2
  return 1
}
