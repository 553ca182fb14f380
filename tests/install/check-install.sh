#!/usr/bin/env bash
# Installs a build into a fresh temporary prefix and checks what a desktop
# needs: the program, a valid desktop entry, the icon files, the AppStream
# metainfo and the man page.
#   check-install.sh BUILD_DIR
set -euo pipefail
build=$1
id=org.veilbox.Veilbox
prefix=$(mktemp -d)
trap 'rm -rf "$prefix"' EXIT

cmake --install "$build" --prefix "$prefix" >/dev/null
fail() { echo "FAIL: $*" >&2; exit 1; }

[ -x "$prefix/bin/veilbox" ] || fail "no bin/veilbox"
"$prefix/bin/veilbox" --version | grep -q '^Veilbox 1\.1' || fail "veilbox --version"

entry=$prefix/share/applications/$id.desktop
[ -f "$entry" ] || fail "no desktop entry"
command -v desktop-file-validate >/dev/null || fail "desktop-file-validate is missing (scripts/install-deps.sh installs it)"
desktop-file-validate "$entry" || fail "desktop entry does not validate"
icon=$(sed -n 's/^Icon=//p' "$entry")
exe=$(sed -n 's/^Exec=\([^ ]*\).*/\1/p' "$entry")
[ "$icon" = "$id" ] || fail "Icon=$icon"
[ -x "$prefix/bin/$exe" ] || fail "Exec=$exe is not the installed program"

for size in 16 24 32 48 64 128 256; do
  png=$prefix/share/icons/hicolor/${size}x${size}/apps/$icon.png
  [ -f "$png" ] || fail "no $png"
  # PNG signature, then the IHDR width and height.
  [ "$(head -c 8 "$png" | od -An -tx1 | tr -d ' \n')" = 89504e470d0a1a0a ] || fail "$png is not a PNG"
  dims=$(od -An -tu1 -j16 -N8 "$png" | awk '{print $3*256+$4 "x" $7*256+$8}')
  [ "$dims" = "${size}x${size}" ] || fail "$png is $dims"
done

meta=$prefix/share/metainfo/$id.metainfo.xml
[ -f "$meta" ] || fail "no metainfo"
grep -q "<launchable type=\"desktop-id\">$id.desktop</launchable>" "$meta" || fail "metainfo does not launch the entry"
if command -v appstreamcli >/dev/null; then
  appstreamcli validate --no-net "$meta" || fail "metainfo does not validate"
fi

for page in veilbox veilbox-cli; do
  man=$prefix/share/man/man1/$page.1
  [ -f "$man" ] || fail "no man page $page.1"
  for section in "EXIT STATUS" ENVIRONMENT FILES SECURITY "SEE ALSO"; do
    grep -q "^\.SH $section\$" "$man" || fail "man page $page.1 has no section $section"
  done
  if command -v man >/dev/null; then
    warnings=$(MANWIDTH=80 man --warnings -l "$man" 2>&1 >/dev/null)
    [ -z "$warnings" ] || fail "man page $page.1: $warnings"
  fi
done
echo "installed and valid: $prefix"
