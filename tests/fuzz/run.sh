#!/bin/sh
# Builds the fuzz preset and runs every fuzzer over its corpus folder
# (corpus/<name without fuzz_>/) for SECONDS in total, shared evenly.
# Fails on the first crash, leak, timeout or sanitizer report; the input that
# caused it is left in the build folder as crash-*, leak-* or timeout-*.
set -eu

total=${1:-60}
here=$(cd "$(dirname "$0")" && pwd)
root=$(cd "$here/../.." && pwd)
build="$root/build-fuzz"

(cd "$root" && cmake --preset fuzz >/dev/null)
cmake --build "$build" -j2 --target fuzzers

fuzzers=$(cd "$here" && ls fuzz_*.cpp | sed 's/\.cpp$//')
count=$(echo "$fuzzers" | wc -l)
each=$(( total / count ))
[ "$each" -ge 1 ] || each=1

for f in $fuzzers; do
  corpus="$here/corpus/${f#fuzz_}"
  mkdir -p "$corpus"
  # New inputs go to a scratch folder so the committed corpus stays small.
  scratch="$build/corpus-${f#fuzz_}"
  mkdir -p "$scratch"
  echo "== $f: ${each}s over $corpus"
  (cd "$build" && "./tests/fuzz/$f" -max_total_time="$each" -timeout=10 -rss_limit_mb=2048 \
      -print_final_stats=1 "$scratch" "$corpus")
done
