#!/bin/sh
# Runs a Windows program under Wine for the cross build's tests:
#   wine-run.sh WINE64 PREFIX PROGRAM ARGS...
# The Wine prefix is PREFIX (in the build directory) unless WINEPREFIX says otherwise, so a fresh
# machine needs nothing set up; the first run creates it, under a lock, since tests start in
# parallel. wineboot returns while Wine still sets the prefix up, and the programs started in
# that time wait for it, seconds, so the first run waits until Wine's server has ended, which
# writes the registry (system.reg) last: a prefix with it is whole.
set -eu
wine=$1
: "${WINEPREFIX:=$2}"
shift 2
WINEDEBUG=${WINEDEBUG:--all}
export WINEPREFIX WINEDEBUG
wineserver=$(dirname "$wine")/wineserver
if [ ! -f "$WINEPREFIX/system.reg" ]; then
  mkdir -p "$(dirname "$WINEPREFIX")"
  flock "$WINEPREFIX.lock" sh -c \
    '[ -f "$WINEPREFIX/system.reg" ] || { "$1" wineboot --init; "$2" -w; }' \
    sh "$wine" "$wineserver" </dev/null >/dev/null 2>&1
fi
# Wine's session (its server and services) starts with the first program and outlives it, holding
# whatever that program's standard streams were: a test's pipes would stay open, and whoever reads
# them wait, until the session ends. So the session starts here, on /dev/null, and stays up for a
# minute after the last program, which also spares each test Wine's start-up.
"$wineserver" -p60 </dev/null >/dev/null 2>&1 || true
"$wine" cmd /c exit </dev/null >/dev/null 2>&1 || true
exec "$wine" "$@"
