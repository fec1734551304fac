#!/usr/bin/env bash
# Lays out every tracked C++ source (git ls-files '*.cpp' '*.h'; the
# generated *.inc tables are left as generated) by .clang-format.
# Usage: tools/format.sh          rewrites the files in place
#        tools/format.sh --check  changes nothing; names the files that are
#                                 not laid out so, and fails if there are any
# Needs clang-format 14, as Debian 12 ships it: other versions lay out the
# same code differently, so the check would disagree with itself.
set -euo pipefail
cd "$(dirname "$0")/.."
mode=apply
case ${1:-} in
  "") ;;
  --check) mode=check ;;
  *) echo "usage: tools/format.sh [--check]" >&2; exit 2 ;;
esac
cf=$(command -v clang-format-14 || command -v clang-format) ||
  { echo "clang-format is not installed (tools/deps.sh test installs it)" >&2; exit 1; }
version=$("$cf" --version)
case $version in
  *" version 14."*) ;;
  *) echo "tools/format.sh needs clang-format 14, found: $version" >&2; exit 1 ;;
esac
# A broken .clang-format would make every file look unformatted.
"$cf" --style=file --dump-config >/dev/null

# Files deleted from the work tree but not yet from the index are skipped.
files() { git ls-files -z -- '*.cpp' '*.h' | xargs -0 -r sh -c 'for f; do if [ -f "$f" ]; then printf "%s\0" "$f"; fi; done' _; }
jobs=$(nproc)
if [ "$mode" = apply ]; then
  files | xargs -0 -r -n 16 -P "$jobs" "$cf" -i --style=file
  exit 0
fi
bad=$(files | xargs -0 -r -n 16 -P "$jobs" sh -c \
  'cf=$1; shift; for f; do "$cf" --dry-run -Werror --style=file "$f" >/dev/null 2>&1 || echo "$f"; done' _ "$cf" | sort)
if [ -n "$bad" ]; then
  echo "not laid out by .clang-format (run tools/format.sh, then see git diff):" >&2
  sed 's/^/  /' <<<"$bad" >&2
  exit 1
fi
