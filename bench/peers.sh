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
# tests). Other work on the machine makes the numbers noisy: the load before
# and after is printed with them. Ratios are taken within each round (to the
# copy, and veilbox-cli's age files to age) and given as the median with the
# lowest and highest.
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

load_before=$(cut -d' ' -f1-3 /proc/loadavg)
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
  record veilbox-strong-encode "$(timed "$cli" encode -q -i age.key w)"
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

# Peak resident memory of single age-file runs (GNU time's %M: the whole
# process, the shared libraries' pages included), beside age's, and of a
# run on an empty file: what does not grow with the file.
declare -A peak
if [ -x /usr/bin/time ]; then
  kib() { /usr/bin/time -f %M -o rss.txt "$@" && cat rss.txt; }
  rm -f w w.age e d; cp src w; : > z; sync
  peak[ve]=$(kib "$cli" encode -q -i age.key w)
  peak[vd]=$(kib "$cli" decode -q -i age.key w.age)
  peak[ze]=$(kib "$cli" encode -q -i age.key z)
  peak[zd]=$(kib "$cli" decode -q -i age.key z.age)
  peak[ae]=$(kib age -r "$recipient" -o e src)
  peak[ad]=$(kib age -d -i age.key -o d e)
  rm -f w z e d rss.txt
fi

fs=$(df --output=fstype "$work" | tail -1)
load_after=$(cut -d' ' -f1-3 /proc/loadavg)
# The list of a key's times, one a line, in round order.
each() { tr ' ' '\n' <<< "${times[$1]}" | grep .; }
# Median, lowest and highest of numbers, one a line.
spread() { sort -g | awk '{ v[NR] = $1 } END { m = NR % 2 ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2; printf "%.3f %.3f %.3f\n", m, v[1], v[NR] }'; }
# Round by round, a key's time over another's.
ratios() { paste <(each "$1") <(each "$2") | awk '{ printf "%.4f\n", $1 / $2 }'; }
echo
echo "File of $size_text ($size bytes) in $directory ($fs), $rounds rounds, $(nproc) CPUs, Linux $(uname -r);"
echo "load average before $load_before, after $load_after. Median (lowest-highest) over the rounds."
echo
printf '| %-34s | %-14s | %-23s | %-22s |\n' "what" "flushes output" "seconds" "ratio to copy"
printf '|%s|%s|%s|%s|\n' "------------------------------------" "----------------" "-------------------------" "------------------------"
row() {
  local key=$1 label=$2 flush=$3 t r
  t=$(each "$key" | spread | awk '{ printf "%.3f (%.3f-%.3f)", $1, $2, $3 }')
  r=$(ratios "$key" copy | spread | awk '{ printf "%.2f (%.2f-%.2f)", $1, $2, $3 }')
  printf '| %-34s | %-14s | %23s | %22s |\n' "$label" "$flush" "$t" "$r"
}
row copy "dd bs=1M conv=fsync (copy)" "yes (fsync)"
row veilbox-normal-encode "veilbox-cli encode" "yes (fsync)"
row veilbox-normal-decode "veilbox-cli decode" "yes (fsync)"
row veilbox-enhanced-encode "veilbox-cli encode -e" "yes (fsync)"
row veilbox-enhanced-decode "veilbox-cli decode (enhanced)" "yes (fsync)"
row veilbox-strong-encode "veilbox-cli encode -i (age file)" "yes (fsync)"
row veilbox-strong-decode "veilbox-cli decode -i (age file)" "yes (fsync)"
row age-encode "age -r (X25519)" "no"
row age-decode "age -d" "no"
row openssl-encode "openssl enc -aes-256-ctr -pbkdf2" "no"
row openssl-decode "openssl enc -d -aes-256-ctr" "no"
row ccrypt-encode "ccrypt -e" "no"
row ccrypt-decode "ccrypt -d" "no"
echo
printf '| %-44s | %-22s |\n' "age files, veilbox-cli against age" "ratio of the times"
printf '|%s|%s|\n' "----------------------------------------------" "------------------------"
for pair in "encode -i / age -r:veilbox-strong-encode:age-encode" "decode -i / age -d -i:veilbox-strong-decode:age-decode"; do
  IFS=: read -r label a b <<< "$pair"
  printf '| %-44s | %22s |\n' "veilbox-cli $label" "$(ratios "$a" "$b" | spread | awk '{ printf "%.2f (%.2f-%.2f)", $1, $2, $3 }')"
done
if [ ${#peak[@]} -gt 0 ]; then
  echo
  mib() { awk -v k="$1" 'BEGIN { printf "%.1f MiB", k / 1024 }'; }
  printf '| %-44s | %-10s | %-10s |\n' "peak resident memory (GNU time %M)" "encode" "decode"
  printf '|%s|%s|%s|\n' "----------------------------------------------" "------------" "------------"
  printf '| %-44s | %10s | %10s |\n' "veilbox-cli -r / -i, this file" "$(mib "${peak[ve]}")" "$(mib "${peak[vd]}")"
  printf '| %-44s | %10s | %10s |\n' "veilbox-cli -r / -i, an empty file" "$(mib "${peak[ze]}")" "$(mib "${peak[zd]}")"
  printf '| %-44s | %10s | %10s |\n' "age -r / age -d -i, this file" "$(mib "${peak[ae]}")" "$(mib "${peak[ad]}")"
fi
echo
echo "age, openssl, ccrypt and veilbox-cli's age files are real encryption; Veilbox's layered files are not (they keep casual eyes out)."
echo "veilbox-cli also deletes its input, and flushes its output and the directory before that."
