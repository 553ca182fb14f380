#!/usr/bin/env bash
# Constant-time checks of the code that handles secrets without libcrypto.
#
#   ct-check.sh                      builds ./build's probes and runs all three
#   ct-check.sh memcheck PROBE       runs tests/age/PqCtProbe.cpp under memcheck
#   ct-check.sh no-division OBJ...   looks for division instructions
#   ct-check.sh bcrypt               bcrypt-pbkdf under memcheck (about a minute)
#
# memcheck: the probe marks the ML-KEM-768 and X-Wing secrets, and secret
# keys written as Bech32 strings and read back, undefined;
# memcheck then reports any branch or memory index that depends on them
# (the way ctgrind does) and the run fails. It runs the Release code as
# built, since the optimiser is what could turn masks back into branches.
# tests/age/pq-ct.supp lists the one expected report (libcrypto refusing an
# all-zero X25519 result).
#
# no-division: memcheck cannot see that a division's time depends on its
# operands, so the object code of every file of secret code (of the objects
# given, those SECRET_OBJECTS names) must hold no division instruction at
# all.
# bcrypt: bcrypt-pbkdf (the key derivation of locked OpenSSH keys) runs with
# the passphrase marked undefined, so any branch or address that depends on
# it is a memcheck error; each of its copies (one for each vector width) is
# run (there is no AVX-512 copy: valgrind runs no AVX-512 code). The same
# derivation with plain S-box indexing must draw errors, which shows the
# check sees what it looks for.
set -euo pipefail

# The objects whose code handles secrets without libcrypto: the
# post-quantum keys, Bech32 (secret keys as strings), Blowfish and
# bcrypt-pbkdf (locked OpenSSH keys) and the SSH wire format's base64 of
# private keys.
SECRET_OBJECTS='^(MlKem768|XWing|Hpke|Sha3|PqKeys|Bech32|Blowfish|BcryptPbkdf|SshWire)\.'
SECRET_OBJECT_COUNT=9

bcrypt() {
  cmake --build build -j2 --target veilbox_age_ct_check >/dev/null
  local program=build/tests/age/veilbox_age_ct_check copy rc checked=0
  # Each copy is its own machine code: each that valgrind can run is run.
  for copy in sse2 avx2; do
    echo "== memcheck, passphrase undefined: bcrypt-pbkdf, the $copy copy"
    rc=0
    valgrind -q --error-exitcode=1 "$program" "$copy" || rc=$?
    case $rc in
      0) echo "constant time: no memcheck error"; checked=$((checked + 1)) ;;
      2) echo "not checked: this processor (or valgrind) does not run the $copy copy" ;;
      *) echo "FAILED: the passphrase decides a branch or an address (memcheck errors above)"; return 1 ;;
    esac
  done
  # SSE2 runs everywhere: a run that checked no copy checked nothing.
  [ "$checked" -gt 0 ] || { echo "FAILED: no copy of bcrypt-pbkdf was checked"; return 1; }
  if valgrind -q --error-exitcode=1 "$program" indexed >/dev/null 2>&1; then
    echo "FAILED: plain indexing drew no memcheck error, so the check would see nothing"
    return 1
  fi
  echo "plain indexing, for contrast: memcheck errors, as it should"
}

memcheck() {
  local probe=$1 supp
  supp="$(cd "$(dirname "$0")/.." && pwd)/tests/age/pq-ct.supp"
  command -v valgrind >/dev/null || { echo "ct-check: valgrind is missing (scripts/install-deps.sh installs it)" >&2; return 1; }
  echo "== memcheck, secrets undefined: ML-KEM-768 key generation, encapsulation, decapsulation (valid and rejected); X-Wing; secret keys' Bech32 strings written and read"
  valgrind --tool=memcheck --error-exitcode=1 --track-origins=yes --quiet --suppressions="$supp" "$probe"
  echo "no branch or index on secret data"
}

no_division() {
  local found=0 checked=0
  for obj in "$@"; do
    [[ "$(basename "$obj")" =~ $SECRET_OBJECTS ]] || continue
    checked=$((checked + 1))
    # An object that cannot be read is a failure, not an object without
    # divisions.
    local code
    code=$(objdump -d --no-show-raw-insn "$obj") || { echo "ct-check: cannot disassemble $obj" >&2; return 1; }
    # Integer (div, idiv) and floating-point (divss, vdivpd, ...) divisions.
    if grep -E '^\s+[0-9a-f]+:\s+v?i?div[a-z]*\s' <<<"$code"; then
      echo "ct-check: division instructions in $obj" >&2
      found=1
    fi
  done
  # All of them, each its own object (never folded into a unity unit).
  [ "$checked" -eq "$SECRET_OBJECT_COUNT" ] ||
    { echo "ct-check: $checked of the $SECRET_OBJECT_COUNT objects of secret code were given" >&2; return 1; }
  [ "$found" -eq 0 ] && echo "no division instruction in the $checked objects of secret code"
}

case "${1:-}" in
  memcheck) memcheck "$2" ;;
  no-division) shift; no_division "$@" ;;
  bcrypt) cd "$(dirname "$0")/.."; bcrypt ;;
  "")
    cd "$(dirname "$0")/.."
    cmake --build build -j2 --target veilbox_pq_ct_probe veilbox_age >/dev/null
    memcheck build/tests/age/veilbox_pq_ct_probe
    no_division build/age/CMakeFiles/veilbox_age.dir/*.o
    bcrypt
    ;;
  *) echo "usage: $0 [memcheck PROBE | no-division OBJECT... | bcrypt]" >&2; exit 2 ;;
esac
