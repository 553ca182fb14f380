#!/usr/bin/env bash
# Installs the Debian packages the build and the tests need, only those
# that are missing. Runs as root (or through sudo when available).
set -euo pipefail

# libssl-dev is OpenSSL's libcrypto, which the strong format is built on;
# qt6-svg-dev draws the icons. age and openssh-client (ssh-keygen) are for
# the interop tests only (tests/age).
# The install test (tests/install) checks the desktop entry
# (desktop-file-utils), the metainfo (appstream), the man pages (man-db and
# groff-base), the MIME types (shared-mime-info, and gio from libglib2.0-bin)
# and builds the Debian package (dpkg-dev for its dependencies). strace lets
# a CLI test see every file a run creates. The post-quantum tests read a
# compressed vector file (zlib1g-dev) and check constant time under valgrind
# (its headers come with the package). libzxcvbn-dev estimates a new
# passphrase's strength (the window's dialog and veilbox-cli). The install
# test runs the file managers' actions with GLib's own rules (python3-gi,
# gir1.2-glib-2.0). Folders are locked as tar archives (libarchive-dev);
# their tests read what tar writes and make hostile archives with python3's
# tarfile. One window test listens to the program as a screen reader does:
# AT-SPI through python3-pyatspi, on the accessibility bus (at-spi2-core) of
# a D-Bus session (dbus-daemon's dbus-run-session), in a virtual display
# (xvfb), as the offscreen platform does not register with AT-SPI. The
# scripts build with Ninja (ninja-build), which costs less than make.
packages=(g++ cmake make ninja-build libgtest-dev libgmock-dev libbenchmark-dev libssl-dev qt6-base-dev qt6-base-dev-tools qt6-svg-dev
          libgl-dev fonts-dejavu-core fonts-dejavu-extra desktop-file-utils appstream man-db groff-base age
          openssh-client shared-mime-info libglib2.0-bin dpkg-dev strace zlib1g-dev valgrind
          libzxcvbn-dev python3 python3-gi gir1.2-glib-2.0 libarchive-dev tar
          python3-pyatspi at-spi2-core dbus-daemon xvfb)

missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done

# The Node packages of the tests, pinned by their lock file.
bash "$(dirname "$0")/install-node-deps.sh"

if [ ${#missing[@]} -eq 0 ]; then
  exit 0
fi

SUDO=""
[ "$(id -u)" -eq 0 ] || SUDO="sudo"
echo "Installing: ${missing[*]}"
export DEBIAN_FRONTEND=noninteractive
$SUDO apt-get update -qq
$SUDO apt-get install -y -qq --no-install-recommends "${missing[@]}"
