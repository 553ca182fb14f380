#!/usr/bin/env bash
# Grabs the main window (also on a strong file, a batch and a folder), the signature dialog, the
# About box, the progress dialog, the replace question, the passphrase
# confirmation and the Keys dialog into docs/ (offscreen, no display needed). Builds the
# screenshot tool first if needed.
set -euo pipefail
cd "$(dirname "$0")/.."
# New build folders use Ninja (less overhead than make); an existing one
# keeps the generator it was made with.
export CMAKE_GENERATOR=${CMAKE_GENERATOR:-Ninja}
bash scripts/install-deps.sh
cmake -S . -B build -DCMAKE_BUILD_TYPE=Release -DVEILBOX_BUILD_UI=ON >/dev/null
cmake --build build -j"$(nproc)" --target veilbox_screenshots
QT_QPA_PLATFORM=offscreen build/app/veilbox_screenshots docs
