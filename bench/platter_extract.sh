#!/usr/bin/env bash
# Extracts a 700 MB plain Joliet/Rock Ridge image with Platter's extraction, with xorriso -osirrox
# and with bsdtar -xf, in turns; then the raw 2352-byte-sector image made from it with Platter
# against those tools on the plain image (neither reads raw images). Prints time and MB/s, and
# checks that every output is the same tree.
set -euo pipefail
source "$(dirname "$0")/common.inc"
TOOL=${TOOL:-$PWD/$BUILD/bench/platter_extract_bench}
ROOT=$(cd "$BENCH_DIR/.." && pwd)

MIB=$(pick 700 16)
corpus "$work/tree" "$MIB"
genisoimage -quiet -input-charset utf-8 -J -joliet-long -R -o "$work/plain.iso" "$work/tree"
rm -rf "$work/tree"
/usr/bin/python3 "$ROOT/tests/fixtures/iso_wrap.py" raw1 "$work/plain.iso" "$work/raw.bin"
bytes=$(find "$work" -maxdepth 1 -name plain.iso -printf '%s')
mbps() { awk -v b="$bytes" -v t="$1" 'BEGIN { if (t > 0) printf "%.0f", b / 1e6 / t; else print "n/a" }'; }
# rate NAME...: MB/s of each command of the side_by_side run before, by the plain image's size.
rate() {
  local i=0
  for name in "$@"; do
    local ms=$(cut -d' ' -f1 "$work/runs$i" | median)
    printf '  %-22s %6s MB/s\n' "$name" "$(mbps "$(awk -v t="$ms" 'BEGIN { print t / 1000 }')")"
    i=$((i + 1))
  done
}
xorriso_x="xorriso -osirrox on -indev '$work/plain.iso' -extract / \"\$out\""
bsdtar_x="bsdtar -xf '$work/plain.iso' -C \"\$out\""
side_by_side "extract a $MIB MiB plain image" \
  platter "'$TOOL' '$work/plain.iso' \"\$out\"" \
  "xorriso -osirrox" "$xorriso_x" \
  "bsdtar -xf" "$bsdtar_x"
rate platter "xorriso -osirrox" "bsdtar -xf"
same_output 0 1
same_output 0 2
rm -f "$work"/runs*
side_by_side "extract the raw 2352 image of it (peers on the plain image)" \
  "platter (raw)" "'$TOOL' '$work/raw.bin' \"\$out\"" \
  "xorriso -osirrox" "$xorriso_x" \
  "bsdtar -xf" "$bsdtar_x"
rate "platter (raw)" "xorriso -osirrox" "bsdtar -xf"
same_output 0 1
