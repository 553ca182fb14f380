#!/usr/bin/env bash
# Builds the benchmarks and runs the whole-file benchmark; arguments go to
# it (size, --dir, --tmpfs, --rounds, --rss: see bench/WholeFileBench.cpp).
# It runs in the caller's current directory unless --dir says otherwise, and
# prints a markdown table. Not part of the tests: it takes minutes.
#   bash scripts/bench.sh                 # 1 GiB here and in /dev/shm, 3 rounds
#   bash scripts/bench.sh 256M --rounds 5 --dir /mnt/data
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
build="${VEILBOX_BENCH_BUILD_DIR:-$root/build}"
bash "$root/scripts/install-deps.sh"
if [ ! -f "$build/CMakeCache.txt" ]; then
  cmake -S "$root" -B "$build" -DCMAKE_BUILD_TYPE=Release -DVEILBOX_BUILD_UI=OFF -DVEILBOX_BUILD_TESTS=OFF >/dev/null
fi
cmake -S "$root" -B "$build" -DVEILBOX_BUILD_BENCH=ON >/dev/null
cmake --build "$build" --target veilbox_file_bench -j2 >/dev/null
exec "$build/bench/veilbox_file_bench" "$@"
