#!/usr/bin/env bash
# The Windows program under Wine; see bench/README.md.
#
# usage: bench/win32_startup.sh startup|scan|all
#   startup  skimdex.exe with a 1,000,000-entry index of Windows paths:
#            win32_startup_bench RUNS times (window visible, index installed,
#            each query to its status line, peak working set), then the same
#            queries through skimdex-cli.exe bench, in process, for reference
#   scan     the generated tree scanned by the Win32 file-system backend
#            under Wine against the POSIX one natively (skimdex-cli scan)
# Environment (defaults in brackets):
#   BENCH_DIR  run.sh's work dir: names-1000000.tsv, the tree [/tmp/skimdex-bench]
#   WORK       this script's own files: the index, the data folder [/tmp/skimdex-win32bench]
#   RUNS       runs of each measurement [3]
#   JOBS       build jobs [2]
# Every Wine run of one invocation shares one prefix (tools/wine-env.sh runs
# this script again as "_wine PART"); its first run therefore also pays for
# Wine loading the program's file for the first time.
set -euo pipefail

HERE=$(cd "$(dirname "$0")" && pwd)
ROOT=$(dirname "$HERE")
BENCH_DIR=${BENCH_DIR:-/tmp/skimdex-bench}
WORK=${WORK:-/tmp/skimdex-win32bench}
RUNS=${RUNS:-3}
JOBS=${JOBS:-2}
WIN_BUILD=$ROOT/build-win32bench
LINUX_BUILD=$ROOT/build-bench
CLI=$LINUX_BUILD/skimdex-cli
APP=$WIN_BUILD/src/ui/win32/skimdex.exe
WIN_CLI=$WIN_BUILD/skimdex-cli.exe
STARTUP=$WIN_BUILD/bench/win32_startup_bench.exe
N=1000000
TREE=$BENCH_DIR/tree
# One of each class of bench/queries.txt (the last one matches nothing).
QUERIES=(rep controller "report 2023 docx" rprt 报告 tnemucod zqxjk)
# Chinese queries reach Wine's command line through the Unix locale.
export LC_ALL=C.UTF-8

say() { printf '\n== %s\n' "$*"; }
load() { echo "load: $(uptime | sed 's/.*load average/load average/')"; }
winpath() { printf 'Z:%s' "${1//\//\\}"; }
# Milliseconds since the epoch.
now() { date +%s%3N; }

build() {
  if [[ ! -f $WIN_BUILD/build.ninja ]]; then
    cmake -S "$ROOT" -B "$WIN_BUILD" -G Ninja -DCMAKE_TOOLCHAIN_FILE="$ROOT/cmake/mingw-w64-x86_64.cmake" \
      -DCMAKE_BUILD_TYPE=Release -DSKIMDEX_BENCH=ON -DSKIMDEX_TESTS=OFF >/dev/null
  fi
  nice -n 19 cmake --build "$WIN_BUILD" -j"$JOBS" --target skimdex skimdex-cli win32_startup_bench >/dev/null
  if [[ ! -x $CLI ]]; then
    (cd "$ROOT" && cmake --preset bench >/dev/null && nice -n 19 cmake --build --preset bench -j"$JOBS" --target skimdex-cli >/dev/null)
  fi
}

# The 1M listing with its paths in Windows form (C:\...), indexed with the
# Windows path rules; the data folder the program will be pointed at.
data() {
  mkdir -p "$WORK"
  [[ -s $BENCH_DIR/names-$N.tsv ]] || { echo "missing $BENCH_DIR/names-$N.tsv: run bench/run.sh search first" >&2; exit 2; }
  if [[ ! -s $WORK/index-$N-win.gob ]]; then
    sed 's#^/#C:\\#; s#/#\\#g' "$BENCH_DIR/names-$N.tsv" |
      "$CLI" index --from-list - --style windows --index "$WORK/index-$N-win.gob.part" >/dev/null
    mv "$WORK/index-$N-win.gob.part" "$WORK/index-$N-win.gob"
  fi
  printf '%s\n' "${QUERIES[@]}" >"$WORK/queries.txt"
}

# A fresh data folder per run: the program must find only what is given.
appdata() {
  rm -rf "$WORK/appdata"
  mkdir -p "$WORK/appdata/Skimdex"
  printf '{"folders": [], "alwaysOnTop": false}' >"$WORK/appdata/Skimdex/config.json"
  cp "$WORK/index-$N-win.gob" "$WORK/appdata/Skimdex/index.gob"
}

startup_wine() {
  local i
  for i in $(seq "$RUNS"); do
    say "skimdex.exe, run $i of $RUNS ($N entries)"
    appdata
    load
    wine "$STARTUP" "$(winpath "$APP")" "$(winpath "$WORK/appdata")" "${QUERIES[@]}" </dev/null
  done
  say "the same queries in process: skimdex-cli.exe bench --runs 20"
  load
  wine "$WIN_CLI" bench --index "$(winpath "$WORK/index-$N-win.gob")" --queries "$(winpath "$WORK/queries.txt")" \
    --runs 20 </dev/null
  load
}

# RUNS timed scans after one untimed one (warm cache); prints the tool's own
# scan figure (walk and index, without the save) and the wall time of the
# whole process (start-up and save included).
scan_runs() {
  local label=$1; shift
  local i t0 t1 out items scan_ms
  "$@" >/dev/null </dev/null
  for i in $(seq "$RUNS"); do
    t0=$(now)
    out=$("$@" </dev/null)
    t1=$(now)
    items=$(sed -n 's/^indexed \([0-9,]*\) items.*/\1/p' <<<"$out" | tr -d ,)
    scan_ms=$(sed -n 's/.*(scan \([0-9]*\) ms.*/\1/p' <<<"$out")
    printf '%-22s run %d  scan %6d ms  %9.0f items/s  (%d items; whole process %d ms)\n' "$label" "$i" \
      "$scan_ms" "$(awk -v n="$items" -v m="$scan_ms" 'BEGIN { print (m > 0 ? n * 1000 / m : 0) }')" \
      "$items" $((t1 - t0))
  done
}

scan_wine() {
  say "Win32 backend under Wine: skimdex-cli.exe scan $(winpath "$TREE")"
  load
  scan_runs "wine skimdex-cli.exe" wine "$WIN_CLI" scan --index "$(winpath "$WORK/scan-win.gob")" "$(winpath "$TREE")"
  say "Wine's own start-up: skimdex-cli.exe --help"
  local i t0
  for i in $(seq "$RUNS"); do
    t0=$(now)
    wine "$WIN_CLI" --help >/dev/null </dev/null
    echo "wine start-up floor   run $i  $(($(now) - t0)) ms"
  done
  load
}

scan_native() {
  [[ -d $TREE ]] || { echo "missing $TREE: run bench/run.sh scan first" >&2; exit 2; }
  say "POSIX backend, native: skimdex-cli scan $TREE"
  load
  scan_runs "native skimdex-cli" "$CLI" scan --index "$WORK/scan-posix.gob" "$TREE"
  load
}

case ${1:-} in
  _wine)
    # Inside tools/wine-env.sh: one prefix for every Wine run of this part.
    case $2 in
      startup) startup_wine ;;
      scan) scan_wine ;;
      all) startup_wine; scan_wine ;;
    esac
    ;;
  startup | scan | all)
    part=$1
    build
    [[ $part == scan ]] || data
    mkdir -p "$WORK"
    [[ $part == startup ]] || scan_native
    "$ROOT/tools/wine-env.sh" "$HERE/win32_startup.sh" _wine "$part"
    ;;
  *)
    echo "usage: bench/win32_startup.sh startup|scan|all" >&2
    exit 2
    ;;
esac
