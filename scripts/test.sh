#!/usr/bin/env bash
# Installs what is missing, builds, and runs every test; then builds the
# engine and its tests (no windows, no benchmarks) a second time with
# AddressSanitizer and UndefinedBehaviorSanitizer into ./build-asan and runs
# them too. Fails when either run fails.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/build.sh
export QT_QPA_PLATFORM=offscreen
status=0
ctest --test-dir build --output-on-failure -j"$(nproc)" || status=1

echo "== Sanitizer build (AddressSanitizer, UndefinedBehaviorSanitizer) in build-asan"
started=$SECONDS
cmake -S . -B build-asan -DCMAKE_BUILD_TYPE=Debug -DCMAKE_CXX_FLAGS_DEBUG="-g -O1" -DVEILBOX_SANITIZE=ON \
  -DVEILBOX_BUILD_UI=OFF -DVEILBOX_BUILD_BENCH=OFF -DVEILBOX_BUILD_TESTS=ON >/dev/null
cmake --build build-asan -j"$(nproc)"
# Any finding ends the test with an error; leaks count too.
ASAN_OPTIONS=detect_leaks=1:abort_on_error=0 UBSAN_OPTIONS=print_stacktrace=1 \
  ctest --test-dir build-asan --output-on-failure -j"$(nproc)" || status=1
echo "== Sanitizer build and tests: $((SECONDS - started)) s"
exit "$status"
