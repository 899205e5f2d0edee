#!/usr/bin/env bash
# Runs ui_test.js when node, Chromium and the npm package puppeteer-core are at hand, and skips
# it otherwise (VELTRUM_REQUIRE_PEERS=1 makes that a failure).
# Usage: ui_test.sh VELTRUM VELTRUM_SEND SCREENSHOT [SCRIPT]  (SCRIPT: ui_test.js by default)
set -u

here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
source "$here/../peers/peer_lib.sh"

chromium=$(command -v chromium || true)
command -v node >/dev/null || peer_missing "node not found (Debian package nodejs)"
[[ -n $chromium ]] || peer_missing "chromium not found (Debian package chromium)"
[[ -f $here/node_modules/puppeteer-core/package.json ]] ||
  peer_missing "npm package puppeteer-core not installed: run 'npm ci' in tests/browser"

# The script ends its own children; the outer timeout bounds the whole run.
timeout 150 node "$here/${4:-ui_test.js}" "$1" "$2" "$chromium" "$3"
