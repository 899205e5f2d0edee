#!/bin/sh
# run_if_built.sh FILE... -- COMMAND ARGS...: runs the command once every file is there, and
# otherwise exits 77, which ctest counts as skipped: the Windows build has not been made yet.
for file in "$@"; do
  shift
  [ "$file" = -- ] && exec "$@"
  [ -e "$file" ] || { echo "SKIP: $file not built (cmake --workflow --preset windows)"; exit 77; }
done
echo "run_if_built.sh: no -- before the command" >&2
exit 2
