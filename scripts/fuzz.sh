#!/usr/bin/env bash
# Builds the decode fuzzer with clang, AddressSanitizer and
# UndefinedBehaviorSanitizer into ./build-fuzz and runs it for SECONDS
# (default 180), seeded with the sample files. Inputs that fail a check are
# written to build-fuzz/artifacts/; move them to fuzz/crashes/ so the replay
# test keeps them. Needs clang (apt-get install clang); the tests do not.
set -euo pipefail
cd "$(dirname "$0")/.."
seconds="${1:-180}"
CC=clang CXX=clang++ cmake -S . -B build-fuzz -DCMAKE_BUILD_TYPE=RelWithDebInfo -DVEILBOX_FUZZ=ON \
  -DVEILBOX_SANITIZE=ON -DVEILBOX_BUILD_UI=OFF -DVEILBOX_BUILD_TESTS=OFF -DVEILBOX_BUILD_BENCH=OFF >/dev/null
cmake --build build-fuzz -j2 --target veilbox_decode_fuzzer
mkdir -p build-fuzz/corpus build-fuzz/artifacts
find tests/pipeline/samples -type f ! -name MANIFEST -exec cp -n {} build-fuzz/corpus/ \;
# A memory file system makes the engine's flushes cheap.
[ -d /dev/shm ] && [ -w /dev/shm ] && export TMPDIR=/dev/shm
exec build-fuzz/fuzz/veilbox_decode_fuzzer build-fuzz/corpus -max_total_time="$seconds" \
  -artifact_prefix=build-fuzz/artifacts/ -print_final_stats=1
