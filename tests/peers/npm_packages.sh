#!/usr/bin/env bash
# Installs the npm packages of the peer and browser tests, pinned by their lock files, in each
# directory given whose node_modules is missing or older than its lock file: the set-up of those
# tests, so the README's test command runs them on a fresh machine. Without npm it does nothing,
# and the tests say what is missing. Usage: npm_packages.sh DIR...
set -euo pipefail

if ! command -v npm >/dev/null; then
  echo "npm not found (Debian package npm): the npm packages are not installed"
  exit 0
fi
for dir in "$@"; do
  installed=$dir/node_modules/.package-lock.json
  if [[ -f $installed && ! $dir/package-lock.json -nt $installed ]]; then
    echo "$dir: npm packages installed"
    continue
  fi
  (cd "$dir" && npm ci --no-audit --no-fund)
done
