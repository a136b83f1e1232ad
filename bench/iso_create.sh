#!/usr/bin/env bash
# Builds an ISO image of a 1 GiB tree with kdrive, with genisoimage -o and with xorriso -as
# mkisofs, in turns; prints time, CPU and peak memory of each, and checks that bsdtar reads
# kestrel's image back to the same bytes.
set -euo pipefail
source "$(dirname "$0")/common.inc"

MIB=$(pick 1024 16)
corpus "$work/tree" "$MIB"
side_by_side "iso create, $MIB MiB tree" \
  kestrel "\"$KDRIVE\" create \"\$out/i.iso\" \"$work\" \"$work/tree\" --type iso" \
  "genisoimage -o" "genisoimage -quiet -input-charset utf-8 -o \"\$out/i.iso\" \"$work/tree\"" \
  "xorriso -as mkisofs" "xorriso -as mkisofs -quiet -o \"\$out/i.iso\" \"$work/tree\""
mkdir "$work/back"
bsdtar -xf "$work/out0/i.iso" -C "$work/back"
if diff -r "$work/tree" "$work/back/tree" >/dev/null; then echo "  kestrel's image reads back with bsdtar byte for byte"; else
  echo "  KESTREL'S IMAGE DIFFERS"; exit 1; fi
