#!/usr/bin/env bash
# Installs what is missing, builds the program and its tests, and runs every
# test: the program as shipped, and the engine, veilbox-cli and their tests a
# second time under AddressSanitizer and UndefinedBehaviorSanitizer (the
# sanitized twin: the same test objects linked against sanitized libraries,
# its tests named "Sanitized.<test>"). Fails when any test fails.
set -euo pipefail
cd "$(dirname "$0")/.."
# New build folders use Ninja (less overhead than make); an existing one
# keeps the generator it was made with.
export CMAKE_GENERATOR=${CMAKE_GENERATOR:-Ninja}
# Everything but the benchmarks (scripts/bench.sh builds those): the
# program, the windows, veilbox-cli, every test and the twin.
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
# One more test at a time than there are processors: many wait on the
# processes and flushes they start. Left out under the sanitizers, and run
# as shipped only (the time of the whole command): what checks the disk,
# the terminal or freed memory rather than memory errors (the guards' and
# the terminal's process tests, the look for secrets in freed blocks), what
# runs the shipped program, which is not sanitized, and what spends its time
# in libcrypto, which the sanitizers do not see into (the default scrypt
# work factor, a header of 10,699 X25519 recipients).
skip='CliGuardsTest\.|CliTerminalTest\.|CliSecretsTest\.(FreedMemoryHoldsNoSecret|ShippedProgramIgnoresTheTestWorkFactor)$'
skip+='|StrongRunTest\.DefaultWorkFactorIsTheFormatsDefault$|AgeFile\.AsManyRecipientsAsTheReaderAcceptsAndNotOneMore$'
status=0
ctest --test-dir build --output-on-failure -j"$jobs" -E "^Sanitized\.($skip)" || status=1
echo "== Tests: $((SECONDS - started)) s after the build"
exit "$status"
