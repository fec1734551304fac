#!/usr/bin/env bash
# Gives the Wine prefix of the Windows tests ($WINEPREFIX, from
# tools/wine-env.sh) a drive N: that is the small NTFS test image: n: the
# image mounted read-only with ntfs-3g (what listings see), n:: the image
# file itself (what \\.\N: reads). CTest's fixture for the volume reader's
# tests under Wine:
#   tools/wine-ntfs-drive.sh setup|cleanup DIR    (DIR holds the image and the mount)
# Never fails: without ntfs-3g or FUSE there is no N:, and the tests say so.
set -uo pipefail
what=$1
dir=$2
here=$(cd "$(dirname "$0")" && pwd)
mnt="$dir/n-drive"
devices="${WINEPREFIX:?}/dosdevices"
if [ "$what" = cleanup ]; then
  rm -f "$devices/n:" "$devices/n::"
  if mountpoint -q "$mnt"; then
    fusermount -u "$mnt"
    [ -f "$dir/n-drive.pid" ] && while kill -0 "$(cat "$dir/n-drive.pid")" 2>/dev/null; do sleep 0.1; done
  fi
  rm -f "$dir/n-drive.pid"
  exit 0
fi
"$here/ntfs-image.sh" small "$dir" || { echo "wine-ntfs-drive: no NTFS image, so no N:" >&2; exit 0; }
mkdir -p "$mnt"
if ! mountpoint -q "$mnt"; then
  ntfs-3g -o ro,noatime,no_detach "$dir/small.img" "$mnt" >/dev/null 2>&1 &
  echo $! >"$dir/n-drive.pid"
  for _ in $(seq 100); do mountpoint -q "$mnt" && break; sleep 0.05; done
fi
mountpoint -q "$mnt" || { echo "wine-ntfs-drive: ntfs-3g cannot mount, so no N:" >&2; exit 0; }
ln -sfn "$mnt" "$devices/n:"
ln -sfn "$dir/small.img" "$devices/n::"
