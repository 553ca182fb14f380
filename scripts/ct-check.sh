#!/usr/bin/env bash
# Checks under valgrind's memcheck that bcrypt-pbkdf (the key derivation of
# locked OpenSSH keys) takes no branch and reads no address that depends on
# the passphrase: the passphrase is marked undefined, and any such use is a
# memcheck error. The same derivation with plain S-box indexing must draw
# errors, which shows the check sees what it looks for. Needs valgrind (its
# header too, for the target to be built); takes about a minute. Uses ./build
# (configured as the README says).
set -euo pipefail
cd "$(dirname "$0")/.."
cmake --build build -j2 --target veilbox_age_ct_check >/dev/null
program=build/tests/age/veilbox_age_ct_check

if ! valgrind -q --error-exitcode=1 "$program"; then
  echo "FAILED: the passphrase decides a branch or an address (memcheck errors above)"
  exit 1
fi
echo "constant time: no memcheck error"

if valgrind -q --error-exitcode=1 "$program" indexed >/dev/null 2>&1; then
  echo "FAILED: plain indexing drew no memcheck error, so the check would see nothing"
  exit 1
fi
echo "plain indexing, for contrast: memcheck errors, as it should"
