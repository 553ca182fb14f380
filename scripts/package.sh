#!/usr/bin/env bash
# Builds the programs (scripts/build.sh), then the Debian package
# build/veilbox_VERSION_ARCH.deb. Install it with
#   apt-get install ./build/veilbox_*.deb
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/build.sh
cd build
cpack -G DEB
ls -1 "$PWD"/veilbox_*.deb
