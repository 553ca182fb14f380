#!/usr/bin/env bash
# Installs what is missing, builds, and starts Veilbox.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/build.sh
if [ -x build/app/veilbox ]; then
  exec build/app/veilbox "$@"
fi
echo "The windows are not built yet; the engine and its tests are in build/."
