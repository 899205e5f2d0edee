# Shared by the benchmark scripts: a scratch directory that goes with the script, and ending the
# processes it started on every way out. Source it from bash.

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
