#!/usr/bin/env bash
# Builds Skimdex and starts it. Without arguments: the desktop app (Qt 6).
# With arguments: skimdex-cli with them (for example: ./run.sh scan ~/Documents,
# then ./run.sh search report; ./run.sh --help lists the commands).
set -euo pipefail
cd "$(dirname "$0")"
tools/deps.sh build
if [ $# -gt 0 ]; then
  cmake --preset default >/dev/null
  cmake --build --preset default -j"$(nproc)" --target skimdex-cli >/dev/null
  exec build/skimdex-cli "$@"
fi
if [ -z "${DISPLAY:-}${WAYLAND_DISPLAY:-}${QT_QPA_PLATFORM:-}" ]; then
  echo "skimdex: no display to show the window on; use skimdex-cli instead (./run.sh --help)" >&2
  exit 2
fi
cmake --preset default >/dev/null
cmake --build --preset default -j"$(nproc)" --target skimdex >/dev/null
exec build/src/ui/qt/skimdex
