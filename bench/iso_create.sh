#!/usr/bin/env bash
# Builds an ISO image of a 1 GiB tree (the mixed tree twice) with kdrive, with genisoimage -o and
# with xorriso -as mkisofs; prints time, image size and peak memory of each, and checks that
# bsdtar reads kestrel's image back to the same bytes.
set -euo pipefail
source "$(dirname "$0")/common.inc"

python3 "$(dirname "$0")/mixed_tree.py" "$work/tree/first"
cp -r "$work/tree/first" "$work/tree/second"
tree_mib=$(du -sm --apparent-size "$work/tree" | cut -f1)
row() {  # name image "seconds peak-KiB"
  local t kib
  read -r t kib <<<"$3"
  printf '  %-22s %7.2fs  %6d MiB  peak %6d MiB\n' "$1" "$t" $(( $(stat -c %s "$2") >> 20 )) $(( kib >> 10 ))
}
echo "iso create, ${tree_mib} MiB tree:"
ours=$(measure "$KDRIVE" create "$work/ours.iso" "$work" "$work/tree" --type iso)
row kestrel "$work/ours.iso" "$ours"
mkdir "$work/back"
bsdtar -xf "$work/ours.iso" -C "$work/back"
diff -r "$work/tree" "$work/back/tree" >/dev/null && echo "  kestrel's image reads back with bsdtar byte for byte"
rm -rf "$work/back"
rm -f "$work/ours.iso"
peer=$(measure genisoimage -quiet -input-charset utf-8 -o "$work/peer.iso" "$work/tree")
row "genisoimage -o" "$work/peer.iso" "$peer"
rm -f "$work/peer.iso"
peer=$(measure xorriso -as mkisofs -quiet -o "$work/peer.iso" "$work/tree")
row "xorriso -as mkisofs" "$work/peer.iso" "$peer"
rm -f "$work/peer.iso"
