#!/usr/bin/env bash
# Lists an image of 100,000 files with kdrive and with isoinfo -l; prints both times and their ratio.
set -euo pipefail
BUILD=${BUILD:-build-bench}
KDRIVE=$PWD/$BUILD/tests/kdrive
FILES=${FILES:-100000}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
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
t() { local s=$(date +%s.%N); "$@" >/dev/null 2>&1; echo "$(date +%s.%N) - $s" | bc; }
ours=$(t "$KDRIVE" list "$work/many.iso")
theirs=$(t isoinfo -l -J -i "$work/many.iso")
count=$("$KDRIVE" list "$work/many.iso" | wc -l)
echo "kdrive listed $count entries"
printf 'iso list %d files: kestrel %.2fs  isoinfo %.2fs  ratio %.2f\n' "$FILES" "$ours" "$theirs" \
  "$(echo "$ours / $theirs" | bc -l)"
