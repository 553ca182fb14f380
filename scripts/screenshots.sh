#!/usr/bin/env bash
# Grabs the main window, the signature dialog and the About box into docs/
# (offscreen, no display needed). Builds first if needed.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/build.sh
QT_QPA_PLATFORM=offscreen build/app/veilbox_screenshots docs
