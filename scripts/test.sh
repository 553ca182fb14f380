#!/usr/bin/env bash
# Installs what is missing, builds the program and its tests, and runs every
# test; then builds the
# engine, the CLI and their tests (no windows, no benchmarks) a second time
# with AddressSanitizer and UndefinedBehaviorSanitizer into ./build-asan and
# runs them too. Fails when either run fails.
set -euo pipefail
cd "$(dirname "$0")/.."
# Everything but the benchmarks (scripts/bench.sh builds those): the
# program, the windows, veilbox-cli and every test.
bash scripts/install-deps.sh
cmake -S . -B build -DCMAKE_BUILD_TYPE=Release -DVEILBOX_BUILD_BENCH=OFF >/dev/null
cmake --build build -j"$(($(nproc) + 1))"
export QT_QPA_PLATFORM=offscreen
status=0
started=$SECONDS

# The normal build's tests run while the sanitizer build compiles: much of
# their time goes to child processes, flushes and waits rather than to the
# processor. Their report follows once both are done.
log=build/ctest-normal.log
ctest --test-dir build --output-on-failure -j"$(nproc)" >"$log" 2>&1 &
normal=$!

# Line tables (-g1) are all a sanitizer report needs to name file and line.
# Its tests run one more at a time than there are processors: many wait on
# the processes and flushes they start. The guards' and the terminal's
# process tests, which check what reaches the disk and the terminal rather
# than memory, and the test of the default scrypt work factor (two seconds
# of libcrypto's scrypt, which the sanitizers do not see into), run in the
# normal build only (the time of the whole command).
cmake -S . -B build-asan -DCMAKE_BUILD_TYPE=Debug -DCMAKE_CXX_FLAGS_DEBUG="-g1 -O1" -DVEILBOX_SANITIZE=ON \
  -DVEILBOX_BUILD_UI=OFF -DVEILBOX_BUILD_BENCH=OFF -DVEILBOX_BUILD_TESTS=ON >/dev/null
built=1
cmake --build build-asan -j"$(($(nproc) + 1))" >build-asan/build.log 2>&1 || built=0

echo "== Tests of the normal build (build)"
wait "$normal" || status=1
cat "$log"

echo "== Sanitizer build (AddressSanitizer, UndefinedBehaviorSanitizer) in build-asan"
if [ "$built" -eq 1 ]; then
  # Any finding ends the test with an error; leaks count too.
  ASAN_OPTIONS=detect_leaks=1:abort_on_error=0 UBSAN_OPTIONS=print_stacktrace=1 \
    ctest --test-dir build-asan --output-on-failure -j"$(($(nproc) + 1))" \
      -E '^(CliGuardsTest\.|CliTerminalTest\.|StrongRunTest\.DefaultWorkFactorIsTheFormatsDefault$)' || status=1
else
  tail -n 60 build-asan/build.log
  echo "The sanitizer build failed (whole log: build-asan/build.log)."
  status=1
fi
echo "== Both builds' tests: $((SECONDS - started)) s after the normal build"
exit "$status"
