#!/usr/bin/env bash
# Installs what is missing, builds the program and its tests, and runs every
# test: the program as shipped, and the engine, veilbox-cli and their tests a
# second time under AddressSanitizer and UndefinedBehaviorSanitizer (the
# sanitized twin: the same test objects linked against sanitized libraries,
# its tests named "Sanitized.<test>"). Fails when any test fails.
set -euo pipefail
cd "$(dirname "$0")/.."
# Everything but the benchmarks (scripts/bench.sh builds those): the
# program, the windows, veilbox-cli, every test and the twin.
bash scripts/install-deps.sh
cmake -S . -B build -DCMAKE_BUILD_TYPE=Release -DVEILBOX_BUILD_BENCH=OFF -DVEILBOX_SANITIZED_TWIN=ON >/dev/null
# One compile job more than there are processors: compiles wait on the disk
# too.
cmake --build build -j"$(($(nproc) + 1))"
export QT_QPA_PLATFORM=offscreen
# Any sanitizer finding ends its test with an error; leaks count too.
export ASAN_OPTIONS=detect_leaks=1:abort_on_error=0 UBSAN_OPTIONS=print_stacktrace=1
started=$SECONDS
# One more test at a time than there are processors: many wait on the
# processes and flushes they start. Under the sanitizers, the guards' and the
# terminal's process tests, which check what reaches the disk and the
# terminal rather than memory, and the default scrypt work factor (two
# seconds of libcrypto's scrypt, which the sanitizers do not see into) are
# left out: the normal build runs them (the time of the whole command).
status=0
ctest --test-dir build --output-on-failure -j"$(($(nproc) + 1))" \
  -E '^Sanitized\.(CliGuardsTest\.|CliTerminalTest\.|StrongRunTest\.DefaultWorkFactorIsTheFormatsDefault$)' || status=1
echo "== Tests: $((SECONDS - started)) s after the build"
exit "$status"
