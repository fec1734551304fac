#!/usr/bin/env bash
# Installs the Debian 12 packages that building and testing need, if missing.
# Usage: tools/deps.sh [build|package|test|bench]
#   build: just the Linux build; package: that and the .deb; test: everything;
#   bench: the build and what bench/run.sh measures against and with
set -euo pipefail
what=${1:-test}
# The desktop app: Qt Widgets and D-Bus, the platform plugins (xcb, which
# Wayland sessions reach through XWayland, and offscreen for the tests), a
# CJK font, and xdg-open for opening results; Qt's own Chinese texts for its
# dialogs and its SVG plugin for the window's icon. help2man makes the man
# pages from the programs' --help.
pkgs=(cmake ninja-build g++ libgtest-dev libgmock-dev googletest qt6-base-dev libgl-dev
      libqt6dbus6 qt6-qpa-plugins fonts-wqy-microhei xdg-utils help2man qt6-translations-l10n libqt6svg6)
# The tests also check the sources' layout with clang-format, the package
# with lintian, and read the completion scripts with zsh and fish; they make
# NTFS images with ntfs-3g (mounted through FUSE) and read them back with
# libfsntfs's fsntfsinfo as well.
if [ "$what" = test ]; then
  pkgs+=(clang-14 clang-format libclang-rt-14-dev unicode-data python3
         g++-mingw-w64-x86-64-posix wine wine64 fonts-wine xvfb xauth dbus-daemon
         desktop-file-utils appstream lintian zsh fish xfsprogs
         ntfs-3g fuse3 libfsntfs-utils)
fi
# cpack's .deb: dpkg-shlibdeps (in dpkg-dev) finds the libraries the programs
# link, and file tells it which installed files are programs.
if [ "$what" = test ] || [ "$what" = package ]; then
  pkgs+=(dpkg-dev file)
fi
# bench/run.sh: the peers, hyperfine and GNU time for timing, and apt-file
# for the package Contents lists the real listing is made of.
if [ "$what" = bench ]; then
  pkgs+=(python3 fzf plocate fd-find findutils hyperfine time apt-file)
fi
missing=()
for p in "${pkgs[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
[ ${#missing[@]} -eq 0 ] && exit 0
echo "installing: ${missing[*]}" >&2
sudo=""
[ "$(id -u)" -ne 0 ] && sudo=sudo
$sudo apt-get update -qq
DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
