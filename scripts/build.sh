#!/usr/bin/env bash
# Configures and builds everything (Release) into ./build.
set -euo pipefail
cd "$(dirname "$0")/.."
# New build folders use Ninja (less overhead than make); an existing one
# keeps the generator it was made with.
export CMAKE_GENERATOR=${CMAKE_GENERATOR:-Ninja}
bash scripts/install-deps.sh
cmake -S . -B build -DCMAKE_BUILD_TYPE=Release >/dev/null
cmake --build build -j"$(nproc)"
