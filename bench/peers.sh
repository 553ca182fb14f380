#!/usr/bin/env bash
# Side by side: veilbox-cli against a flushed copy and three real encryption
# tools, on one file of random bytes held in the page cache.
#
#   bash bench/peers.sh [size] [directory]
#
# size: bytes, or with a suffix K, M, G (default 1G); directory: where the
# files are written (default: the current directory). Each time is the
# median of ROUNDS rounds (default 3, at least 3). Needs a built veilbox-cli
# (bash scripts/build.sh); set VEILBOX_CLI to use another one. Installs age,
# openssl and ccrypt from Debian when missing (only here, never for the
# tests). Other work on the machine makes the numbers noisy.
set -euo pipefail

size_text=${1:-1G}
directory=${2:-.}
rounds=${ROUNDS:-3}
[ "$rounds" -ge 3 ] || { echo "ROUNDS must be at least 3" >&2; exit 2; }

root=$(cd "$(dirname "$0")/.." && pwd)
cli=${VEILBOX_CLI:-$root/build/cli/veilbox-cli}
if [ ! -x "$cli" ]; then
  cli=$(command -v veilbox-cli || true)
  [ -n "$cli" ] || { echo "no veilbox-cli: run bash scripts/build.sh first, or set VEILBOX_CLI" >&2; exit 2; }
fi

size=$(numfmt --from=iec "$size_text") || { echo "bad size: $size_text" >&2; exit 2; }

# The peers, from Debian only.
missing=()
for p in age openssl ccrypt; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
if [ ${#missing[@]} -gt 0 ]; then
  SUDO=""
  [ "$(id -u)" -eq 0 ] || SUDO="sudo"
  echo "Installing: ${missing[*]}" >&2
  export DEBIAN_FRONTEND=noninteractive
  $SUDO apt-get update -qq
  $SUDO apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
fi

work=$(mktemp -d "$(cd "$directory" && pwd)/veilbox-peers.XXXXXX")
trap 'rm -rf "$work"' EXIT
cd "$work"

export VEILBOX_PASSWORD1=alpha1 VEILBOX_PASSWORD2=bravo2
pass="correct horse battery staple"
age-keygen -o age.key 2>/dev/null
recipient=$(age-keygen -y age.key)

echo "Writing $size_text of random bytes to $work ..." >&2
head -c "$size" /dev/urandom > src
sync
cat src > /dev/null  # in the page cache

now() { echo "$EPOCHREALTIME"; }
# Runs a command; prints its wall time in seconds.
timed() {
  local t0 t1
  t0=$(now)
  "$@"
  t1=$(now)
  awk -v a="$t0" -v b="$t1" 'BEGIN { printf "%.3f\n", b - a }'
}
median() { sort -g | awk '{ v[NR] = $1 } END { if (NR % 2) print v[(NR + 1) / 2]; else printf "%.3f\n", (v[NR / 2] + v[NR / 2 + 1]) / 2 }'; }

declare -A times
record() { times[$1]+="$2 "; }

for ((r = 1; r <= rounds; r++)); do
  echo "Round $r of $rounds ..." >&2

  rm -f copy; sync
  record copy "$(timed dd if=src of=copy bs=1M conv=fsync status=none)"
  rm -f copy

  for mode in normal enhanced; do
    flag=""; [ "$mode" = enhanced ] && flag="-e"
    rm -f w w.Crypto; cp src w; sync
    record "veilbox-$mode-encode" "$(timed "$cli" encode -q $flag w)"
    sync
    record "veilbox-$mode-decode" "$(timed "$cli" decode -q w.Crypto)"
    cmp -s src w || { echo "veilbox $mode: the round trip differs" >&2; exit 1; }
    rm -f w; sync
  done

  rm -f w w.age; cp src w; sync
  record veilbox-strong-encode "$(timed "$cli" encode -q -r "$recipient" w)"
  sync
  record veilbox-strong-decode "$(timed "$cli" decode -q -i age.key w.age)"
  cmp -s src w || { echo "veilbox strong: the round trip differs" >&2; exit 1; }
  rm -f w; sync

  rm -f e d; sync
  record age-encode "$(timed age -r "$recipient" -o e src)"
  sync
  record age-decode "$(timed age -d -i age.key -o d e)"
  cmp -s src d || { echo "age: the round trip differs" >&2; exit 1; }

  rm -f e d; sync
  record openssl-encode "$(timed openssl enc -aes-256-ctr -pbkdf2 -pass "pass:$pass" -in src -out e)"
  sync
  record openssl-decode "$(timed openssl enc -d -aes-256-ctr -pbkdf2 -pass "pass:$pass" -in e -out d)"
  cmp -s src d || { echo "openssl: the round trip differs" >&2; exit 1; }

  rm -f e d; sync
  record ccrypt-encode "$(timed sh -c 'ccrypt -e -K "$1" < src > e' sh "$pass")"
  sync
  record ccrypt-decode "$(timed sh -c 'ccrypt -d -K "$1" < e > d' sh "$pass")"
  cmp -s src d || { echo "ccrypt: the round trip differs" >&2; exit 1; }
  rm -f e d; sync
done

fs=$(df --output=fstype "$work" | tail -1)
base=$(tr ' ' '\n' <<< "${times[copy]}" | grep . | median)
echo
echo "File of $size_text ($size bytes) in $directory ($fs), median of $rounds rounds"
echo
printf '| %-34s | %-14s | %9s | %13s |\n' "what" "flushes output" "seconds" "ratio to copy"
printf '|%s|%s|%s|%s|\n' "------------------------------------" "----------------" "-----------" "---------------"
row() {
  local key=$1 label=$2 flush=$3 m
  m=$(tr ' ' '\n' <<< "${times[$key]}" | grep . | median)
  printf '| %-34s | %-14s | %9.3f | %13s |\n' "$label" "$flush" "$m" "$(awk -v a="$m" -v b="$base" 'BEGIN { printf "%.2f", a / b }')"
}
row copy "dd bs=1M conv=fsync (copy)" "yes (fsync)" 
row veilbox-normal-encode "veilbox-cli encode" "yes (fsync)"
row veilbox-normal-decode "veilbox-cli decode" "yes (fsync)"
row veilbox-enhanced-encode "veilbox-cli encode -e" "yes (fsync)"
row veilbox-enhanced-decode "veilbox-cli decode (enhanced)" "yes (fsync)"
row veilbox-strong-encode "veilbox-cli encode -r (age file)" "yes (fsync)"
row veilbox-strong-decode "veilbox-cli decode -i (age file)" "yes (fsync)"
row age-encode "age -r (X25519)" "no"
row age-decode "age -d" "no"
row openssl-encode "openssl enc -aes-256-ctr -pbkdf2" "no"
row openssl-decode "openssl enc -d -aes-256-ctr" "no"
row ccrypt-encode "ccrypt -e" "no"
row ccrypt-decode "ccrypt -d" "no"
echo
echo "age, openssl, ccrypt and veilbox-cli's age files are real encryption; Veilbox's layered files are not (they keep casual eyes out)."
echo "veilbox-cli also deletes its input, and flushes its output and the directory before that."
