#!/usr/bin/env bash
# Runs a command with a private Wine prefix and a private X server, set up the
# way the Windows tests need (resources/wine-test.reg: CJK font links, no
# crash dialog, a virtual desktop, .txt opening in Notepad). Everything is
# removed on exit.
# Usage: tools/wine-env.sh COMMAND [ARGS...]   (for example: ctest --preset windows)
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
WINEPREFIX=$(mktemp -d /tmp/skimdex-wine.XXXXXX)
export WINEPREFIX WINEARCH=win64 WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="
# A display number nobody else uses: the first free one from 77 on.
display=77
while [ -e "/tmp/.X11-unix/X$display" ] || [ -e "/tmp/.X$display-lock" ]; do display=$((display + 1)); done
Xvfb ":$display" -screen 0 1024x768x24 -nolisten tcp >/dev/null 2>&1 &
xvfb=$!
cleanup() {
  wineserver -k >/dev/null 2>&1 || true
  kill "$xvfb" 2>/dev/null || true
  rm -rf "$WINEPREFIX"
}
trap cleanup EXIT
export DISPLAY=":$display"
for _ in $(seq 50); do [ -e "/tmp/.X11-unix/X$display" ] && break; sleep 0.1; done
wineboot -i >/dev/null 2>&1
wine reg import "$root/resources/wine-test.reg" >/dev/null 2>&1
wineserver -w
# One server for every test: started per test it costs seconds each. The
# warm-up's output is redirected, or Wine's background processes keep the
# caller's pipes open.
wineserver -p
wine cmd /c exit >/dev/null 2>&1 </dev/null
"$@"
