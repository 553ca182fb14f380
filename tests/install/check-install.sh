#!/usr/bin/env bash
# Installs a build into a fresh temporary prefix and checks what a desktop
# needs; then teaches a MIME database that holds only the system's types and
# ours what a locked file and an age file are; then builds the Debian package
# into a temporary directory and checks what it holds and what it asks for.
#   check-install.sh BUILD_DIR VERSION
set -euo pipefail
build=$(cd "$1" && pwd)
version=$2
id=org.veilbox.Veilbox
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
prefix=$work/prefix

fail() { echo "FAIL: $*" >&2; exit 1; }
need() { command -v "$1" >/dev/null || fail "$1 is missing (scripts/install-deps.sh installs it)"; }
for tool in desktop-file-validate update-desktop-database appstreamcli dpkg-deb dpkg-shlibdeps cpack \
            update-mime-database gio man gzip tar /usr/bin/python3; do
  need "$tool"
done

# --- cmake --install --------------------------------------------------------
cmake --install "$build" --prefix "$prefix" >/dev/null

# One version everywhere.
[ -x "$prefix/bin/veilbox" ] || fail "no bin/veilbox"
[ -x "$prefix/bin/veilbox-cli" ] || fail "no bin/veilbox-cli"
[ "$("$prefix/bin/veilbox" --version)" = "Veilbox $version" ] || fail "veilbox --version: $("$prefix/bin/veilbox" --version)"
[ "$("$prefix/bin/veilbox-cli" --version)" = "veilbox-cli $version" ] || fail "veilbox-cli --version"
# Man pages compressed as gzip -9n leaves them: no name, no time stamp, the
# best compression (the header's first ten bytes say so).
for page in veilbox veilbox-cli; do
  man=$prefix/share/man/man1/$page.1.gz
  [ -f "$man" ] || fail "no man page $page.1.gz"
  [ ! -e "${man%.gz}" ] || fail "$page.1 is installed uncompressed too"
  [ "$(head -c 10 "$man" | od -An -tx1 | tr -d ' \n')" = 1f8b0800000000000203 ] ||
    fail "$page.1.gz is not compressed with gzip -9n: $(head -c 10 "$man" | od -An -tx1)"
  source=$(gzip -dc "$man")
  head -1 <<<"$source" | grep -qF "\"Veilbox $version\"" || fail "$page.1 header: $(head -1 <<<"$source")"
  for section in "EXIT STATUS" ENVIRONMENT FILES SECURITY "SEE ALSO"; do
    grep -q "^\.SH $section\$" <<<"$source" || fail "man page $page.1 has no section $section"
  done
  warnings=$(MANWIDTH=80 man --warnings -l "$man" 2>&1 >/dev/null)
  [ -z "$warnings" ] || fail "$page.1: $warnings"
done

# What each format protects, said wherever the program is described: Strong
# files keep the contents private, layered files only keep casual eyes out.
security=$(MANWIDTH=200 man -l "$prefix/share/man/man1/veilbox.1.gz" 2>/dev/null | sed -n '/^SECURITY/,/^SEE ALSO/p' |
  tr -s ' \n' ' ')
for text in "Strong files (age v1) keep the contents private" "only keep casual eyes out"; do
  grep -qF "$text" <<<"$security" || fail "man veilbox, SECURITY, does not say: $text"
done

entry=$prefix/share/applications/$id.desktop
[ -f "$entry" ] || fail "no desktop entry"
desktop-file-validate "$entry" || fail "desktop entry does not validate"
icon=$(sed -n 's/^Icon=//p' "$entry")
exe=$(sed -n 's/^Exec=\([^ ]*\).*/\1/p' "$entry")
[ "$icon" = "$id" ] || fail "Icon=$icon"
[ -x "$prefix/bin/$exe" ] || fail "Exec=$exe is not the installed program"
grep -qx 'MimeType=application/x-veilbox-locked;application/x-age-encrypted;' "$entry" || fail "MimeType= of the entry"

# "Lock with Veilbox" and "Unlock with Veilbox" in the file managers: the
# files valid, and each starting the window with every item as one argument.
for kind in lock unlock; do
  menu=$prefix/share/kio/servicemenus/veilbox-$kind.desktop
  [ -f "$menu" ] || fail "no Dolphin service menu veilbox-$kind.desktop"
  desktop-file-validate "$menu" || fail "veilbox-$kind.desktop does not validate"
  [ -f "$prefix/share/nemo/actions/veilbox-$kind.nemo_action" ] || fail "no Nemo action veilbox-$kind.nemo_action"
done
extension=$prefix/share/nautilus-python/extensions/veilbox.py
[ -f "$extension" ] || fail "no Nautilus extension"
# Debian's python, which has GLib's bindings.
python=/usr/bin/python3
"$python" -c 'import py_compile, sys; py_compile.compile(sys.argv[1], cfile=sys.argv[2], doraise=True)' \
  "$extension" "$work/veilbox.pyc" || fail "the Nautilus extension does not compile"
"$python" "$(dirname "$0")/check-file-managers.py" "$prefix" || fail "a file manager's action"

# The scalable icons, and the fixed sizes rendered from the scalable one.
for svg in apps/$id.svg mimetypes/application-x-veilbox-locked.svg; do
  f=$prefix/share/icons/hicolor/scalable/$svg
  [ -f "$f" ] || fail "no $f"
  grep -q '<svg' "$f" || fail "$f is not SVG"
done
for size in 16 24 32 48 64 128 256; do
  png=$prefix/share/icons/hicolor/${size}x${size}/apps/$icon.png
  [ -f "$png" ] || fail "no $png"
  [ "$(head -c 8 "$png" | od -An -tx1 | tr -d ' \n')" = 89504e470d0a1a0a ] || fail "$png is not a PNG"
  dims=$(od -An -tu1 -j16 -N8 "$png" | awk '{print $3*256+$4 "x" $7*256+$8}')
  [ "$dims" = "${size}x${size}" ] || fail "$png is $dims"
done

meta=$prefix/share/metainfo/$id.metainfo.xml
[ -f "$meta" ] || fail "no metainfo"
grep -q "<launchable type=\"desktop-id\">$id.desktop</launchable>" "$meta" || fail "metainfo does not launch the entry"
grep -q "<release version=\"$version\"" "$meta" || fail "metainfo release is not $version"
for text in "Strong files keep the contents private" "only keep casual eyes out"; do
  tr -s ' \n' ' ' <"$meta" | grep -qF "$text" || fail "the metainfo does not say: $text"
done
appstreamcli validate --no-net --pedantic "$meta" || fail "metainfo does not validate"

copyright=$prefix/share/doc/veilbox/copyright
[ -f "$copyright" ] || fail "no copyright file"
head -1 "$copyright" | grep -q '^Format: https://www.debian.org/doc/packaging-manuals/copyright-format/1.0/$' ||
  fail "copyright file is not in the machine-readable format"
grep -q '^License: Expat$' "$copyright" || fail "copyright names no license"

# The desktop offers Veilbox for both types (an entry whose program is not
# on the PATH is ignored).
update-desktop-database "$prefix/share/applications"
for type in application/x-veilbox-locked application/x-age-encrypted; do
  PATH=$prefix/bin:$PATH XDG_DATA_DIRS=$prefix/share XDG_DATA_HOME=$work/none XDG_CONFIG_HOME=$work/none \
    XDG_CONFIG_DIRS=$work/none gio mime "$type" | sed -n '/^Registered applications:/,/^[^[:space:]]/p' |
    grep -qx "[[:space:]]*$id.desktop" || fail "no application registered for $type"
done

# --- The MIME types ---------------------------------------------------------
# A database of the system's types and ours only.
mime=$work/mime-tree
mkdir -p "$mime/mime/packages"
cp /usr/share/mime/packages/freedesktop.org.xml "$prefix/share/mime/packages/veilbox.xml" "$mime/mime/packages/"
XDG_DATA_DIRS=$mime update-mime-database "$mime/mime"
typeof() {
  XDG_DATA_DIRS=$mime XDG_DATA_HOME=$work/none gio info -a standard::content-type "$1" |
    sed -n 's/^ *standard::content-type: //p'
}
files=$work/files
mkdir "$files"
printf 'a letter, kept private\n' >"$files/letter.txt"
# Locked by the program itself; the name says nothing, the content does.
(cd "$files" && VEILBOX_PASSWORD1=alpha VEILBOX_PASSWORD2=bravo \
   "$prefix/bin/veilbox-cli" encode -o locked.bin letter.txt >/dev/null)
[ "$(head -c 5 "$files/locked.bin")" = LOCKE ] || fail "veilbox-cli did not lock the file"
# Under another signature only the name tells.
printf 'OTHERD and more bytes' >"$files/other.Crypto"
printf 'age-encryption.org/v1\n-> X25519 stanza\n--- mac\n' >"$files/binary.bin"
printf -- '-----BEGIN AGE ENCRYPTED FILE-----\nYWdlLWVuY3J5cHRpb24ub3JnL3YxCg==\n-----END AGE ENCRYPTED FILE-----\n' >"$files/armored"
printf 'just bytes' >"$files/named.age"
printf 'plain text\n' >"$files/plain.txt"
while read -r name expected; do
  got=$(typeof "$files/$name")
  [ "$got" = "$expected" ] || fail "$name is $got, not $expected"
done <<'LIST'
locked.bin application/x-veilbox-locked
other.Crypto application/x-veilbox-locked
binary.bin application/x-age-encrypted
armored application/x-age-encrypted
named.age application/x-age-encrypted
plain.txt text/plain
LIST

# --- The Debian package -----------------------------------------------------
(cd "$build" && cpack -G DEB -B "$work/package" >"$work/cpack.log" 2>&1) || { cat "$work/cpack.log" >&2; fail "cpack"; }
arch=$(dpkg --print-architecture)
deb=$work/package/veilbox_${version}_$arch.deb
[ -f "$deb" ] || fail "no $(basename "$deb"): $(ls "$work/package")"
field() { dpkg-deb -f "$deb" "$1"; }
[ "$(field Package)" = veilbox ] || fail "Package: $(field Package)"
[ "$(field Version)" = "$version" ] || fail "Version: $(field Version)"
[ "$(field Architecture)" = "$arch" ] || fail "Architecture: $(field Architecture)"
[ "$(field Section)" = utils ] || fail "Section: $(field Section)"
[ "$(field Maintainer)" = "Veilbox developers" ] || fail "Maintainer: $(field Maintainer)"
field Depends | grep -q 'libqt6widgets6' || fail "Depends names no Qt 6: $(field Depends)"
field Depends | grep -q 'libzxcvbn0' || fail "Depends names no zxcvbn: $(field Depends)"
[ "$(field Suggests)" = python3-nautilus ] || fail "Suggests: $(field Suggests)"
[ "$(field Description | wc -l)" -gt 2 ] || fail "no long description"
description=$(field Description | tr -s ' \n' ' ')
for text in "Strong files keep the contents private" "only keep casual eyes out"; do
  grep -qF "$text" <<<"$description" || fail "the package's Description does not say: $text"
done

dpkg-deb -c "$deb" | awk '{print $NF}' | sed 's|^\./|/|' >"$work/contents"
for path in /usr/bin/veilbox /usr/bin/veilbox-cli \
            /usr/share/applications/$id.desktop \
            /usr/share/mime/packages/veilbox.xml \
            /usr/share/icons/hicolor/scalable/apps/$id.svg \
            /usr/share/icons/hicolor/scalable/mimetypes/application-x-veilbox-locked.svg \
            /usr/share/icons/hicolor/48x48/apps/$id.png \
            /usr/share/man/man1/veilbox.1.gz /usr/share/man/man1/veilbox-cli.1.gz \
            /usr/share/doc/veilbox/copyright \
            /usr/share/metainfo/$id.metainfo.xml \
            /usr/share/kio/servicemenus/veilbox-lock.desktop /usr/share/kio/servicemenus/veilbox-unlock.desktop \
            /usr/share/nemo/actions/veilbox-lock.nemo_action /usr/share/nemo/actions/veilbox-unlock.nemo_action \
            /usr/share/nautilus-python/extensions/veilbox.py; do
  grep -qx "$path" "$work/contents" || fail "the package lacks $path"
done
# The pages in the package are the compressed ones, no others.
uncompressed=$(grep '^/usr/share/man/.*[^/]$' "$work/contents" | grep -v '\.gz$' || true)
[ -z "$uncompressed" ] || fail "man pages in the package not compressed: $uncompressed"
# Whole into a file: a reader that stops after ten bytes would end tar by
# SIGPIPE, which pipefail counts as a failure.
dpkg-deb --fsys-tarfile "$deb" | tar -xO ./usr/share/man/man1/veilbox-cli.1.gz >"$work/veilbox-cli.1.gz"
head -c 10 "$work/veilbox-cli.1.gz" | od -An -tx1 | tr -d ' \n' | grep -qx 1f8b0800000000000203 ||
  fail "the package's veilbox-cli.1.gz is not gzip -9n"
# Only the two programs, and nothing of the tests or benchmarks.
programs=$(grep '^/usr/bin/.' "$work/contents" | sort | tr '\n' ' ')
[ "$programs" = "/usr/bin/veilbox /usr/bin/veilbox-cli " ] || fail "programs in the package: $programs"
if grep -Eiq 'test|bench|fuzz|screenshot|make_icons' "$work/contents"; then
  fail "the package holds $(grep -Ei 'test|bench|fuzz|screenshot|make_icons' "$work/contents" | head -1)"
fi
echo "installed, packaged and valid: $(basename "$deb")"
