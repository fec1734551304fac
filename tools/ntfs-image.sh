#!/usr/bin/env bash
# Builds an NTFS test image with the fixed tree of tools/ntfs_tree.py, once:
#   tools/ntfs-image.sh small|large|huge DIR    -> DIR/KIND.img
# An image that is already there (DIR/KIND.img with DIR/KIND.done) is kept.
# Needs mkntfs, ntfs-3g (FUSE) and python3; exits 77 when they are missing, so
# a caller can skip with that reason.
set -euo pipefail
kind=$1
dir=$2
here=$(cd "$(dirname "$0")" && pwd)
img="$dir/$kind.img"
mkdir -p "$dir"
# Tests run in parallel: one builds, the others wait for it.
exec 9>"$dir/$kind.lock"
flock 9
[ -f "$dir/$kind.done" ] && [ -f "$img" ] && exit 0
for tool in mkntfs ntfs-3g ntfslabel fusermount python3; do
  command -v "$tool" >/dev/null || PATH=$PATH:/usr/sbin command -v "$tool" >/dev/null ||
    { echo "ntfs-image: $tool is missing" >&2; exit 77; }
done
[ -c /dev/fuse ] || { echo "ntfs-image: no /dev/fuse" >&2; exit 77; }
export PATH=$PATH:/usr/sbin
case $kind in small) size=256M ;; large) size=2G ;; huge) size=8G ;; *) echo "unknown kind $kind" >&2; exit 2 ;; esac
rm -f "$img" "$dir/$kind.done"
truncate -s "$size" "$img"
mkntfs -F -f -q -T -L SKTEST "$img" 2>/dev/null
ntfslabel --new-serial=5A5A5A5A5A5A5A5A "$img" >/dev/null 2>&1 || true
mnt=$(mktemp -d)
# In the foreground, so that its exit after the unmount can be waited for:
# it goes on flushing for a while after the unmount returns.
ntfs-3g -o noatime,no_detach "$img" "$mnt" &
pid=$!
for _ in $(seq 100); do mountpoint -q "$mnt" && break; kill -0 $pid 2>/dev/null || break; sleep 0.05; done
mountpoint -q "$mnt" || { wait $pid || true; rmdir "$mnt"; echo "ntfs-image: ntfs-3g cannot mount (no FUSE?)" >&2; exit 77; }
status=0
python3 "$here/ntfs_tree.py" "$kind" "$mnt" || status=$?
fusermount -u "$mnt"
wait $pid || true
rmdir "$mnt"
[ $status -eq 0 ] || exit $status
touch "$dir/$kind.done"
