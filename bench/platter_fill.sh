#!/usr/bin/env bash
# Platter's contents pane: an image of 20,000 files in 2,000 folders read and shown at every level
# (and once more sorted by name), beside isoinfo listing the same image. Target: well under a second.
set -euo pipefail
source "$(dirname "$0")/common.inc"
TOPS=${TOPS:-$(pick 40 8)}
SUBS=${SUBS:-$(pick 49 9)}
# TOPS folders of SUBS folders each; ten files in every folder.
/usr/bin/python3 - "$work/src" "$TOPS" "$SUBS" <<'PY'
import os, sys
root, tops, subs = sys.argv[1], int(sys.argv[2]), int(sys.argv[3])
for t in range(tops):
    for d in [os.path.join(root, "top_%02d" % t)] + [os.path.join(root, "top_%02d" % t, "sub_%02d" % s) for s in range(subs)]:
        os.makedirs(d, exist_ok=True)
        for f in range(10):
            with open(os.path.join(d, "file %d.txt" % f), "w") as out:
                out.write("x" * f)
PY
genisoimage -quiet -input-charset utf-8 -J -R -o "$work/fill.iso" "$work/src"
rm -rf "$work/src"
folders=$((TOPS * (SUBS + 1)))
echo "$folders folders, $((folders * 10)) files"
"$BUILD/bench/platter_fill_bench" "$work/fill.iso"
side_by_side "contents pane of $((folders * 10)) files" \
  platter "QT_QPA_PLATFORM=offscreen '$PWD/$BUILD/bench/platter_fill_bench' '$work/fill.iso'" \
  "platter, sorted" "QT_QPA_PLATFORM=offscreen '$PWD/$BUILD/bench/platter_fill_bench' '$work/fill.iso' --sort" \
  "isoinfo -l -J" "isoinfo -l -J -i '$work/fill.iso'"
