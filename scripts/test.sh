#!/usr/bin/env bash
# Installs what is missing, builds the program and its tests, and runs every
# test: the program as shipped, and the engine, veilbox-cli and their tests a
# second time under AddressSanitizer and UndefinedBehaviorSanitizer (the
# sanitized twin: the same test objects linked against sanitized libraries,
# its tests named "Sanitized.<test>"). Fails when any test fails.
set -euo pipefail
cd "$(dirname "$0")/.."
# Everything but the benchmarks (scripts/bench.sh builds those): the
# program, the windows, veilbox-cli, every test, then the twin.
bash scripts/install-deps.sh
cmake -S . -B build -DCMAKE_BUILD_TYPE=Release -DVEILBOX_BUILD_BENCH=OFF -DVEILBOX_SANITIZED_TWIN=ON >/dev/null
# One compile job more than there are processors: compiles wait on the disk
# too.
jobs=$(($(nproc) + 1))
cmake --build build -j"$jobs"
export QT_QPA_PLATFORM=offscreen
# Any sanitizer finding ends its test with an error; leaks count too.
export ASAN_OPTIONS=detect_leaks=1:abort_on_error=0 UBSAN_OPTIONS=print_stacktrace=1
started=$SECONDS
# The longest tests start first: until this build has its own record of
# each test's time, ctest reads the one kept in tests/ctest-costs.txt (from
# an earlier run; a test it does not name simply starts later).
mkdir -p build/Testing/Temporary
[ -f build/Testing/Temporary/CTestCostData.txt ] || cp tests/ctest-costs.txt build/Testing/Temporary/CTestCostData.txt

# The program's own tests run while the twin compiles: much of their time
# goes to child processes, flushes and waits rather than to the processor.
# Their report follows once both are done.
log=build/ctest-program.log
ctest --test-dir build --output-on-failure -j"$(nproc)" -E '^Sanitized\.|_asan_NOT_BUILT$' >"$log" 2>&1 &
program=$!
built=1
cmake --build build -j"$jobs" --target veilbox_sanitized >build/sanitized-build.log 2>&1 || built=0

status=0
echo "== Tests of the program as shipped"
wait "$program" || status=1
cat "$log"

echo "== Tests under the sanitizers (Sanitized.*)"
if [ "$built" -eq 1 ]; then
  # One more test at a time than there are processors: many wait on the
  # processes and flushes they start. The guards' and the terminal's process
  # tests, which check what reaches the disk and the terminal rather than
  # memory, and the default scrypt work factor (two seconds of libcrypto's
  # scrypt, which the sanitizers do not see into) run in the program's tests
  # only (the time of the whole command).
  ctest --test-dir build --output-on-failure -j"$jobs" -R '^Sanitized\.' \
    -E '^Sanitized\.(CliGuardsTest\.|CliTerminalTest\.|StrongRunTest\.DefaultWorkFactorIsTheFormatsDefault$)' ||
    status=1
else
  tail -n 60 build/sanitized-build.log
  echo "The sanitized twin did not build (whole log: build/sanitized-build.log)."
  status=1
fi
echo "== Tests: $((SECONDS - started)) s after the program's build"
exit "$status"
