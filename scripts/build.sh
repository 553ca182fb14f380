#!/usr/bin/env bash
# Configures ./build (Release) and builds what installing needs: the
# window, veilbox-cli, icons and man pages. A build folder that a test run
# configured keeps its tests, which scripts/test.sh builds.
set -euo pipefail
cd "$(dirname "$0")/.."
# New build folders use Ninja (less overhead than make); an existing one
# keeps the generator it was made with.
export CMAKE_GENERATOR=${CMAKE_GENERATOR:-Ninja}
bash scripts/install-deps.sh
cmake -S . -B build -DCMAKE_BUILD_TYPE=Release >/dev/null
cmake --build build -j"$(nproc)" --target veilbox_product
