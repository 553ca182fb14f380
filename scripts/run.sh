#!/usr/bin/env bash
# Installs what is missing, builds the program only (no tests, no
# benchmarks) and starts Veilbox. Arguments go to the program, e.g. a file
# to select: bash scripts/run.sh ~/letter.doc
set -euo pipefail
cd "$(dirname "$0")/.."
# New build folders use Ninja (less overhead than make); an existing one
# keeps the generator it was made with.
export CMAKE_GENERATOR=${CMAKE_GENERATOR:-Ninja}
bash scripts/install-deps.sh
cmake -S . -B build -DCMAKE_BUILD_TYPE=Release -DVEILBOX_BUILD_UI=ON >/dev/null
cmake --build build -j"$(nproc)" --target veilbox
exec build/app/veilbox "$@"
