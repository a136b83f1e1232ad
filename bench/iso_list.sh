#!/usr/bin/env bash
# Lists a Joliet image of 100,000 files with kdrive, with isoinfo -l -J and with bsdtar -tf, in
# turns; prints the medians and kestrel's ratio to each. Target: at most 1.0 times isoinfo -l -J.
set -euo pipefail
source "$(dirname "$0")/common.inc"
FILES=${FILES:-$(pick 100000 5000)}
RUNS=${RUNS:-$(pick 7 1)}
# 100 folders of small files, so directories span many sectors each.
/usr/bin/python3 - "$work/src" "$FILES" <<'PY'
import os, sys
root, n = sys.argv[1], int(sys.argv[2])
for i in range(n):
    d = os.path.join(root, "folder_%03d" % (i % 100))
    os.makedirs(d, exist_ok=True)
    with open(os.path.join(d, "file_number_%06d.txt" % i), "w") as f:
        f.write("x" * (i % 50))
PY
genisoimage -quiet -input-charset utf-8 -J -R -o "$work/many.iso" "$work/src"
rm -rf "$work/src"
count=$("$KDRIVE" list "$work/many.iso" | wc -l)
[ "$count" -eq $((FILES + 100)) ] || { echo "kdrive listed $count entries, expected $((FILES + 100))"; exit 1; }
side_by_side "iso list $FILES files" \
  kestrel "'$KDRIVE' list '$work/many.iso'" \
  "isoinfo -l -J" "isoinfo -l -J -i '$work/many.iso'" \
  "bsdtar -tf" "bsdtar -tf '$work/many.iso'"
