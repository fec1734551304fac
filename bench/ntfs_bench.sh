#!/usr/bin/env bash
# The NTFS file table read against the walk of the same mounted tree, in one
# run: skimdex-cli scan (the table) and scan --walk, natively over the ntfs-3g
# mount and, when the Windows build is there, under Wine (\\.\N: and N:).
#   bench/ntfs_bench.sh [large|huge]...     (default: large huge)
# large: the 100,000-file test image; huge: 1,000,000 files (tools/ntfs_tree.py).
# Environment: BENCH_DIR [/tmp/skimdex-bench] holds the images; RUNS [3]
# timed runs per way after one warm-up; CLI [build/skimdex-cli]; WIN_CLI
# [build-win/skimdex-cli.exe].
set -euo pipefail
HERE=$(cd "$(dirname "$0")" && pwd)
ROOT=$(dirname "$HERE")
BENCH_DIR=${BENCH_DIR:-/tmp/skimdex-bench}
RUNS=${RUNS:-3}
CLI=${CLI:-$ROOT/build/skimdex-cli}
WIN_CLI=${WIN_CLI:-$ROOT/build-win/skimdex-cli.exe}
kinds=${*:-large huge}
images="$BENCH_DIR/ntfs-images"
work=$(mktemp -d)
export XDG_CONFIG_HOME="$work/config"
trap 'rm -rf "$work"' EXIT

# The best of RUNS "scan N ms" figures and the largest resident size, after a warm-up.
measure() {
  local best="" rss=0 out
  "$@" >/dev/null 2>&1
  for _ in $(seq "$RUNS"); do
    out=$(/usr/bin/time -f 'rss %M' "$@" 2>&1)
    local ms=$(sed -n 's/.*(scan \([0-9,]*\) ms.*/\1/p' <<<"$out" | tr -d ,)
    local kb=$(sed -n 's/^rss \([0-9]*\)$/\1/p' <<<"$out")
    [ -z "$best" ] || [ "$ms" -lt "$best" ] && best=$ms
    [ "$kb" -gt "$rss" ] && rss=$kb
  done
  echo "$best $((rss / 1024))"
}

echo "load: $(uptime | sed 's/.*load average: //')"
printf '%-6s %9s %9s %10s %10s %7s %11s %9s %9s\n' image records entries table_ms walk_ms ratio records/s table_MB walk_MB
for kind in $kinds; do
  "$ROOT/tools/ntfs-image.sh" "$kind" "$images"
  mnt="$work/mnt-$kind"
  mkdir -p "$mnt"
  ntfs-3g -o ro,noatime,no_detach "$images/$kind.img" "$mnt" >/dev/null 2>&1 &
  pid=$!
  for _ in $(seq 100); do mountpoint -q "$mnt" && break; sleep 0.05; done
  records=$("$CLI" scan --index "$work/t.gob" "$mnt" 2>&1 >/dev/null | sed -n 's/.*(\([0-9,]*\) records).*/\1/p' | tr -d ,)
  entries=$("$CLI" info --index "$work/t.gob" | sed -n 's/^entries[^0-9]*\([0-9,]*\).*/\1/Ip' | tr -d , | head -1)
  read -r tms tmb < <(measure "$CLI" scan --index "$work/t.gob" "$mnt")
  read -r wms wmb < <(measure "$CLI" scan --walk --index "$work/w.gob" "$mnt")
  printf '%-6s %9s %9s %10s %10s %6sx %11s %9s %9s\n' "$kind" "$records" "${entries:-?}" "$tms" "$wms" \
    "$(python3 -c "print(round($wms/$tms,1))")" "$(python3 -c "print(int($records*1000/$tms))")" "$tmb" "$wmb"
  if [ -x "$(command -v wine)" ] && [ -f "$WIN_CLI" ]; then
    # Under Wine: n: the mount for the walk, n:: the image for \\.\N:.
    "$ROOT/tools/wine-env.sh" bash -c '
      ln -sfn "$1" "$WINEPREFIX/dosdevices/n:"; ln -sfn "$2" "$WINEPREFIX/dosdevices/n::"
      best() { local b=""; for _ in 1 2; do ms=$(wine "$3" scan $4 --index "Z:$5" "N:\\" 2>/dev/null |
        sed -n "s/.*(scan \([0-9,]*\) ms.*/\1/p" | tr -d ,); [ -z "$b" ] || [ "$ms" -lt "$b" ] && b=$ms; done; echo $b; }
      t=$(best x x "$3" "" "$4/wt.gob"); w=$(best x x "$3" --walk "$4/ww.gob")
      printf "%-6s %9s %9s %10s %10s %6sx   (the Windows build under Wine)\n" "$5" "" "" "$t" "$w" \
        "$(python3 -c "print(round($w/$t,1))")"' _ "$mnt" "$images/$kind.img" "$WIN_CLI" "$work" "$kind"
  fi
  fusermount -u "$mnt"
  wait $pid || true
done
echo "load: $(uptime | sed 's/.*load average: //')"
