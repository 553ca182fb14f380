#!/usr/bin/env bash
# Builds the age reader's fuzzer with clang, AddressSanitizer and
# UndefinedBehaviorSanitizer into ./build-fuzz and runs it for SECONDS
# (default 180), seeded with the age sample files. Inputs that fail a check
# are written to build-fuzz/age-artifacts/; move them to fuzz/age-crashes/
# so the replay test keeps them. Each input is read as an age file and as key
# files. Needs clang (apt-get install clang); the
# tests do not.
set -euo pipefail
cd "$(dirname "$0")/.."
seconds="${1:-180}"
CC=clang CXX=clang++ cmake -S . -B build-fuzz -DCMAKE_BUILD_TYPE=RelWithDebInfo -DVEILBOX_FUZZ=ON \
  -DVEILBOX_SANITIZE=ON -DVEILBOX_BUILD_UI=OFF -DVEILBOX_BUILD_TESTS=OFF -DVEILBOX_BUILD_BENCH=OFF >/dev/null
cmake --build build-fuzz -j2 --target veilbox_age_fuzzer
mkdir -p build-fuzz/age-corpus build-fuzz/age-artifacts
find tests/age/broken -type f -name '*.age' -exec cp -n {} build-fuzz/age-corpus/ \;
# The SSH key files, so the key parsers are reached too.
for f in tests/age/ssh/*; do cp -n "$f" "build-fuzz/age-corpus/ssh-$(basename "$f")"; done
exec build-fuzz/fuzz/veilbox_age_fuzzer build-fuzz/age-corpus -max_total_time="$seconds" -max_len=300000 \
  -artifact_prefix=build-fuzz/age-artifacts/ -print_final_stats=1
