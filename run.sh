#!/usr/bin/env bash
# Builds Skimdex and starts it. Arguments go to skimdex-cli
# (for example: ./run.sh scan ~/Documents, then ./run.sh search report).
set -euo pipefail
cd "$(dirname "$0")"
tools/deps.sh build
cmake --preset default >/dev/null
cmake --build --preset default -j"$(nproc)" --target skimdex-cli >/dev/null
if [ $# -eq 0 ]; then
  exec build/skimdex-cli --help
fi
exec build/skimdex-cli "$@"
