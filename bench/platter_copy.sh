#!/usr/bin/env bash
# Copies a 700 MB "device" (a file standing for the disc in the drive) with Platter's disc copy,
# with dd bs=1M and with cp, in turns; prints time and MB/s and checks the copies are identical.
set -euo pipefail
source "$(dirname "$0")/common.inc"
TOOL=${TOOL:-$PWD/$BUILD/bench/platter_copy_bench}

MIB=$(pick 700 16)
corpus "$work/tree" "$MIB"
genisoimage -quiet -input-charset utf-8 -J -R -o "$work/device" "$work/tree"
rm -rf "$work/tree"
bytes=$(stat -c %s "$work/device")
side_by_side "copy a $((bytes / 1000000)) MB device" \
  platter "'$TOOL' '$work/device' \"\$out/disc.iso\"" \
  "dd bs=1M" "dd if='$work/device' of=\"\$out/disc.iso\" bs=1M status=none" \
  cp "cp '$work/device' \"\$out/disc.iso\""
i=0
for name in platter "dd bs=1M" cp; do
  ms=$(cut -d' ' -f1 "$work/runs$i" | median)
  printf '  %-22s %6s MB/s\n' "$name" "$(awk -v b="$bytes" -v t="$ms" 'BEGIN { if (t > 0) printf "%.0f", b / 1e3 / t; else print "n/a" }')"
  i=$((i + 1))
done
same_output 0 1
same_output 0 2
