#!/usr/bin/env bash
# Builds veilbox-cli and the folder benchmark and runs it; arguments go to
# it (--small-files, --small-size, --large-files, --large-size, --only,
# --rounds, --dir, --cli: see bench/FolderBench.cpp). It runs in the
# caller's current directory unless --dir says otherwise and prints
# markdown tables. Not part of the tests: the default folders take minutes
# and about 4 GiB of room.
#   bash scripts/folder-bench.sh                          # 10,000 x 4 KiB and 10 x 100 MiB
#   bash scripts/folder-bench.sh --large-size 10485760    # a quick run
#   bash scripts/folder-bench.sh --dir /dev/shm
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
build="${VEILBOX_BENCH_BUILD_DIR:-$root/build}"
for tool in age age-keygen tar; do
  command -v "$tool" >/dev/null || bash "$root/scripts/install-deps.sh"
done
if [ ! -f "$build/CMakeCache.txt" ]; then
  cmake -S "$root" -B "$build" -DCMAKE_BUILD_TYPE=Release -DVEILBOX_BUILD_UI=OFF -DVEILBOX_BUILD_TESTS=OFF >/dev/null
fi
cmake -S "$root" -B "$build" -DVEILBOX_BUILD_BENCH=ON >/dev/null
cmake --build "$build" --target veilbox_folder_bench veilbox-cli -j2 >/dev/null
exec "$build/bench/veilbox_folder_bench" "$@"
