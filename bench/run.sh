#!/usr/bin/env bash
# Benchmarks side by side with peers on the same data; see bench/README.md.
#
# usage: bench/run.sh search|scan|indexfile|cli|servemem|all|real
#   (all leaves out real, which reads apt's package Contents lists and
#   runs `apt-file update` first if there are none)
# Environment (defaults in brackets):
#   BENCH_DIR     work dir for listings, indexes, databases, the tree [/tmp/skimdex-bench]
#   SIZES         listing sizes for search and indexfile ["1000000 5000000"]
#   RUNS          skimdex-cli bench runs per query [20]
#   COLD          1: skimdex-cli bench --cold, caches emptied before each run, as
#                 for a one-shot or served search after a pause [0]
#   PEER_RUNS     timed runs per query for fzf and plocate [5]
#   PER_CLASS     peers run only this many queries of each class; 0 = all [0]
#   PER_CLASS_BIG the same for listings over 1,000,000 entries [1]
#   PEER_RUNS_BIG PEER_RUNS for listings over 1,000,000 entries [$PEER_RUNS]
#   SCAN_RUNS     hyperfine runs per scan command [5]
#   TREE_SIZE     items in the generated tree [200000]
#   SCAN_DIRS     folders to scan besides the generated tree [/usr]
#   CLI_SIZE      listing size for the cli part [1000000]
#   CLI_RUNS      timed runs per query and way in the cli part [5]
#   SERVE_SIZE    listing size for the servemem part [200000]
#   SERVE_COUNT   queries the servemem part sends [1000000]
#   SERVE_CLIENTS clients at once in the servemem part [16]
#   REAL_LISTS    the Contents lists the real part reads, as apt-file update
#                 keeps them [/var/lib/apt/lists/*_Contents-*.lz4]
#   REAL_FZF      1: fzf too in the real part's search table (8 to 90 s a query) [0]
#   REAL_FILE_RUNS timed runs of search --no-server in the real part's cli table,
#                 which loads 8M entries each time [1]
# fzf takes seconds per query at 1M and about a minute at 5M on a busy
# 2-core machine: PEER_RUNS=3 PER_CLASS=2 PEER_RUNS_BIG=1 keeps a full run
# within about three quarters of an hour.
set -euo pipefail

HERE=$(cd "$(dirname "$0")" && pwd)
ROOT=$(dirname "$HERE")
BENCH_DIR=${BENCH_DIR:-/tmp/skimdex-bench}
SIZES=${SIZES:-"1000000 5000000"}
RUNS=${RUNS:-20}
COLD=${COLD:-0}
PEER_RUNS=${PEER_RUNS:-5}
PER_CLASS=${PER_CLASS:-0}
PER_CLASS_BIG=${PER_CLASS_BIG:-1}
PEER_RUNS_BIG=${PEER_RUNS_BIG:-$PEER_RUNS}
SCAN_RUNS=${SCAN_RUNS:-5}
TREE_SIZE=${TREE_SIZE:-200000}
SCAN_DIRS=${SCAN_DIRS:-/usr}
CLI_SIZE=${CLI_SIZE:-1000000}
CLI_RUNS=${CLI_RUNS:-5}
SERVE_SIZE=${SERVE_SIZE:-200000}
SERVE_COUNT=${SERVE_COUNT:-1000000}
SERVE_CLIENTS=${SERVE_CLIENTS:-16}
REAL_LISTS=${REAL_LISTS:-/var/lib/apt/lists/*_Contents-*.lz4}
REAL_FZF=${REAL_FZF:-0}
REAL_FILE_RUNS=${REAL_FILE_RUNS:-1}
BUILD=$ROOT/build-bench
CLI=$BUILD/skimdex-cli
UTIL=$HERE/bench_util.py

say() { printf '\n== %s\n' "$*"; }
need() { command -v "$1" >/dev/null || { echo "missing tool: $1" >&2; exit 2; }; }

build() {
  (cd "$ROOT" && tools/deps.sh bench && cmake --preset bench >/dev/null &&
    cmake --build --preset bench -j2 --target skimdex-cli scan_bench index_file_bench serve_load >/dev/null)
}

# Listing and index for SIZE entries, made once.
index_data() {
  local n=$1 d=$BENCH_DIR
  mkdir -p "$d"
  [[ -s $d/names-$n.tsv ]] || python3 "$HERE/gen_names.py" "$n" --seed 1 >"$d/names-$n.tsv.part"
  [[ -s $d/names-$n.tsv ]] || mv "$d/names-$n.tsv.part" "$d/names-$n.tsv"
  [[ -s $d/index-$n.gob ]] || "$CLI" index --from-list "$d/names-$n.tsv" --index "$d/index-$n.gob" >/dev/null
}

# The same with the path list and plocate database.
data() {
  local n=$1 d=$BENCH_DIR
  index_data "$n"
  [[ -s $d/paths-$n.txt ]] || cut -f1 "$d/names-$n.tsv" >"$d/paths-$n.txt"
  # -l no: the paths do not exist, and plocate would otherwise hide what it cannot stat.
  [[ -s $d/plocate-$n.db ]] || plocate-build -p -l no "$d/paths-$n.txt" "$d/plocate-$n.db"
}

# The search table for one index: INDEX QUERIES PATHS PLOCATE_DB OUT_JSON
# PEER_RUNS PER_CLASS GOAL_P95_MS PEERS.
search_table() {
  local cold=()
  [[ $COLD == 1 ]] && cold=(--cold)
  "$CLI" bench --index "$1" --queries "$2" --runs "$RUNS" "${cold[@]}" --json >"$5"
  python3 "$UTIL" search-table "$5" "$3" "$4" "$6" "$7" "$8" "$9"
}

search() {
  need fzf; need plocate; need plocate-build
  local n goal per runs
  for n in $SIZES; do
    data "$n"
    goal=16; per=$PER_CLASS; runs=$PEER_RUNS
    if ((n > 1000000)); then goal=60; per=$PER_CLASS_BIG; runs=$PEER_RUNS_BIG; fi
    say "search, $n entries (load $(uptime | sed 's/.*load average: //'))"
    search_table "$BENCH_DIR/index-$n.gob" "$HERE/queries.txt" "$BENCH_DIR/paths-$n.txt" \
      "$BENCH_DIR/plocate-$n.db" "$BENCH_DIR/ours-$n.json" "$runs" "$per" "$goal" fzf,plocate
  done
}

scan() {
  need hyperfine; need fdfind; need find
  local tree=$BENCH_DIR/tree
  if [[ ! -e $tree.done ]]; then
    rm -rf "$tree" && mkdir -p "$BENCH_DIR"
    python3 "$HERE/gen_names.py" "$TREE_SIZE" --seed 2 --root "$tree" >"$BENCH_DIR/tree.tsv"
    python3 "$UTIL" make-tree "$BENCH_DIR/tree.tsv" && touch "$tree.done"
  fi
  local dir fmt='%p\t%s\t%T@\t%y\n'
  for dir in $SCAN_DIRS "$tree"; do
    say "scan $dir (load $(uptime | sed 's/.*load average: //'))"
    # Item counts: ours leave out the scanned folder itself, find lists it, fd does not.
    {
      "$BUILD/bench/scan_bench" "$dir" | sed -n 's/^scanFolders: \([0-9]*\) items.*/\1/p'
      "$BUILD/bench/scan_bench" --threads 1 "$dir" | sed -n 's/^scanFolders: \([0-9]*\) items.*/\1/p'
      "$BUILD/bench/scan_bench" --list-only "$dir" | sed -n 's/^list-only: \([0-9]*\) items.*/\1/p'
      find "$dir" | wc -l
      fdfind -uu . "$dir" | wc -l
    } >"$BENCH_DIR/scan-counts"
    hyperfine -N --warmup 1 --runs "$SCAN_RUNS" --style none --export-json "$BENCH_DIR/scan.json" \
      -n "skimdex scanFolders" "$BUILD/bench/scan_bench $dir" \
      -n "skimdex scanFolders 1 thread" "$BUILD/bench/scan_bench --threads 1 $dir" \
      -n "skimdex list-only (floor)" "$BUILD/bench/scan_bench --list-only $dir" \
      -n "find -printf (stats)" "find $dir -printf '$fmt'" \
      -n "fdfind -uu (no stats)" "fdfind -uu . $dir" >/dev/null
    python3 "$UTIL" scan-table "$BENCH_DIR/scan.json" "$BENCH_DIR/scan-counts"
  done
}

indexfile() {
  local n outs=()
  say "index file (load $(uptime | sed 's/.*load average: //'))"
  for n in $SIZES; do
    data "$n"
    "$BUILD/bench/index_file_bench" "$BENCH_DIR/index-$n.gob" 5 >"$BENCH_DIR/indexfile-$n.txt"
    cat "$BENCH_DIR/indexfile-$n.txt"
    # What reading the file costs without decoding: the floor of a load.
    hyperfine -N --warmup 1 --runs 5 --style none --export-json "$BENCH_DIR/cat.json" \
      "cat $BENCH_DIR/index-$n.gob" >/dev/null
    python3 -c 'import json,sys; m=json.load(open(sys.argv[1]))["results"][0]["mean"]; b=int(sys.argv[2]);
print("cat (read only)      %8.1f ms  %7.0f MB/s" % (m*1e3, b/1e6/m))' "$BENCH_DIR/cat.json" \
      "$(stat -c %s "$BENCH_DIR/index-$n.gob")"
    # info loads the index and builds its lowercase table: its peak resident
    # memory beside "memory" is what a load costs beyond the index.
    /usr/bin/time -f 'peak RSS     %M KiB (info: load + lowercase table)' \
      "$CLI" info --index "$BENCH_DIR/index-$n.gob" 2>&1 | grep -E '^(file size|memory|per entry|peak RSS)'
    outs+=("$BENCH_DIR/indexfile-$n.txt")
  done
  echo
  python3 "$UTIL" indexfile-table "${outs[@]}"
  echo "goals: load >= 400 MB/s with the lowercase table; <= 48 bytes per entry beyond the name bytes;"
  echo "       peak RSS of info <= memory + 64 MB"
}

# skimdex-cli search as a process: answered by a running `serve`, and
# loading the file (--no-server), beside plocate.
cli() {
  need plocate; need plocate-build
  data "$CLI_SIZE"
  say "cli search, $CLI_SIZE entries (load $(uptime | sed 's/.*load average: //'))"
  cli_table "$BENCH_DIR/index-$CLI_SIZE.gob" "$HERE/queries.txt" "$BENCH_DIR/plocate-$CLI_SIZE.db"
}

# Starts skimdex-cli serve on INDEX in the background (SERVE_PID) and waits
# until it takes clients; should the script end first, the trap stops it.
start_serve() {
  "$CLI" serve --index "$1" 2>"$BENCH_DIR/serve.err" &
  SERVE_PID=$!
  trap 'kill $SERVE_PID 2>/dev/null' EXIT
  until grep -q serving "$BENCH_DIR/serve.err"; do
    kill -0 $SERVE_PID 2>/dev/null || { cat "$BENCH_DIR/serve.err" >&2; exit 2; }
    sleep 0.1
  done
}

stop_serve() {
  kill $SERVE_PID && wait $SERVE_PID
  trap - EXIT
}

# The cli table for one index, with its server running: INDEX QUERIES
# PLOCATE_DB [FILE_RUNS].
cli_table() {
  start_serve "$1"
  python3 "$UTIL" cli-table "$CLI" "$1" "$2" "$3" "$CLI_RUNS" "${4:-$CLI_RUNS}"
  stop_serve
}

# The server's resident memory over SERVE_COUNT queries from SERVE_CLIENTS
# clients at once (serve_load).
servemem() {
  index_data "$SERVE_SIZE"
  local idx=$BENCH_DIR/index-$SERVE_SIZE.gob
  say "server memory, $SERVE_SIZE entries, $SERVE_COUNT queries, $SERVE_CLIENTS clients (load $(uptime | sed 's/.*load average: //'))"
  start_serve "$idx"
  # Failed queries are in the table; the server is stopped either way.
  "$BUILD/bench/serve_load" --index "$idx" --queries "$HERE/queries.txt" --pid $SERVE_PID \
    --count "$SERVE_COUNT" --clients "$SERVE_CLIENTS" || true
  stop_serve
}

# The package Contents of the system's apt sources (on Debian 12, bookworm's
# amd64 and all): every path of every package, about 7.3M files in 620k
# folders, real names where the other parts use generated ones. apt-file
# update fetches the lists into apt's own directory, where apt-helper reads
# them. Made once under $BENCH_DIR/real.
real_data() {
  local d=$BENCH_DIR/real lists sudo=""
  mkdir -p "$d"
  if [[ ! -s $d/listing.tsv ]]; then
    # shellcheck disable=SC2206 # the glob is meant to expand
    lists=($REAL_LISTS)
    if [[ ! -e ${lists[0]} ]]; then
      [[ $(id -u) -ne 0 ]] && sudo=sudo
      $sudo apt-file update
      # shellcheck disable=SC2206
      lists=($REAL_LISTS)
      [[ -e ${lists[0]} ]] || { echo "no Contents lists at $REAL_LISTS after apt-file update" >&2; exit 2; }
    fi
    python3 "$UTIL" contents-listing "$d/listing.tsv.part" "$d/paths.txt" "${lists[@]}"
    mv "$d/listing.tsv.part" "$d/listing.tsv"
  fi
  [[ -s $d/index.gob ]] || "$CLI" index --from-list "$d/listing.tsv" --index "$d/index.gob" >/dev/null
  [[ -s $d/plocate.db ]] || plocate-build -p -l no "$d/paths.txt" "$d/plocate.db"
}

# The search and cli tables on the real listing, with bench/queries-real.txt
# (names that occur in it). plocate runs every query; fzf, with REAL_FZF=1,
# as on the big generated listing (PER_CLASS_BIG).
real() {
  need plocate; need plocate-build; need apt-file
  local d=$BENCH_DIR/real q=$HERE/queries-real.txt peers=plocate per=0
  if [[ $REAL_FZF == 1 ]]; then need fzf; peers=fzf,plocate; per=$PER_CLASS_BIG; fi
  real_data
  say "search, real listing, $(wc -l <"$d/listing.tsv") entries (load $(uptime | sed 's/.*load average: //'))"
  search_table "$d/index.gob" "$q" "$d/paths.txt" "$d/plocate.db" "$d/ours.json" \
    "$PEER_RUNS_BIG" "$per" 60 "$peers"
  say "cli search, real listing (load $(uptime | sed 's/.*load average: //'))"
  cli_table "$d/index.gob" "$q" "$d/plocate.db" "$REAL_FILE_RUNS"
}

# In braces so that bash has read all of it before it runs: editing the
# script during a long run does not change what the run does.
{
  case ${1:-} in
    search | scan | indexfile | cli | servemem | real) build && "$1" ;;
    all) build && search && scan && indexfile && cli ;;
    *) sed -n '2,29p' "$0" >&2; exit 2 ;;
  esac
  echo; echo "load after: $(uptime | sed 's/.*load average: //')"
  exit
}
