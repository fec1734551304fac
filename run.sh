#!/usr/bin/env bash
# Builds Skimdex and starts it. Without arguments: the desktop app (Qt 6).
# With arguments: skimdex-cli with them (for example: ./run.sh scan ~/Documents,
# then ./run.sh search report; ./run.sh --help lists the commands).
set -euo pipefail
cd "$(dirname "$0")"
tools/deps.sh build
jobs=${CMAKE_BUILD_PARALLEL_LEVEL:-$(nproc)}

# The build's output on stderr, so that what skimdex-cli prints stays alone
# on stdout: on a terminal, the progress lines ("[3/130] Building ...") each
# overwrite the last and are gone at the end; nothing when all is up to date.
progress() {
  local tty=0 shown=0 cols=80
  if [ -t 2 ]; then tty=1; cols=$(tput cols 2>/dev/null || echo 80); fi
  while IFS= read -r line; do
    case $line in
      "ninja: no work to do."|*"Re-checking globbed directories"*) continue ;;
      "["[0-9]*/[0-9]*"] "*)
        if [ $tty = 1 ]; then printf '\r\033[K%s' "${line:0:cols-1}" >&2; shown=1; continue; fi ;;
    esac
    if [ $shown = 1 ]; then printf '\n' >&2; shown=0; fi
    printf '%s\n' "$line" >&2
  done
  if [ $shown = 1 ]; then printf '\r\033[K' >&2; fi
}

build() {
  if [ -f build/CMakeCache.txt ]; then cmake --preset default >/dev/null; else cmake --preset default >&2; fi
  cmake --build --preset default -j"$jobs" --target "$1" | progress
}

if [ $# -gt 0 ]; then
  build skimdex-cli
  exec build/skimdex-cli "$@"
fi
if [ -z "${DISPLAY:-}${WAYLAND_DISPLAY:-}${QT_QPA_PLATFORM:-}" ]; then
  echo "skimdex: no display to show the window on; use skimdex-cli instead (./run.sh --help)" >&2
  exit 2
fi
build skimdex
exec build/src/ui/qt/skimdex
