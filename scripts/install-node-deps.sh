#!/usr/bin/env bash
# Installs the Node packages the tests run beside Veilbox (tests/node:
# @noble/post-quantum for the post-quantum cross-check), at the versions
# pinned in tests/node/package-lock.json. Only for the tests; nothing of it
# is built into or shipped with the programs. Skipped when the installed
# tree is newer than the lock file.
set -euo pipefail
dir="$(cd "$(dirname "$0")/.." && pwd)/tests/node"

if ! command -v npm >/dev/null 2>&1; then
  echo "install-node-deps.sh: no npm (Node.js 20.19 or later); the post-quantum cross-check test will fail" >&2
  exit 0
fi
if [ "$dir/node_modules/.package-lock.json" -nt "$dir/package-lock.json" ]; then
  exit 0
fi
echo "Installing the Node packages of the tests (tests/node)"
npm ci --prefix "$dir" --no-audit --no-fund --loglevel=error
