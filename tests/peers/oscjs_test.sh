#!/usr/bin/env bash
# Runs oscjs_test.js when node and the npm package osc are at hand, and skips it otherwise.
# Usage: oscjs_test.sh VELTRUM VELTRUM_SEND
set -u

here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
source "$here/peer_lib.sh"

command -v node >/dev/null || peer_missing "node not found (Debian package nodejs)"
node -e 'require("node:test")' 2>/dev/null || peer_missing "this node has no node:test module"
[[ -f $here/node_modules/osc/package.json ]] ||
  peer_missing "npm package osc not installed: run 'npm ci' in tests/peers"

# The script ends its own children; the outer timeout bounds the whole run.
timeout 120 node "$here/oscjs_test.js" "$1" "$2"
