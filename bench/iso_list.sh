#!/usr/bin/env bash
# Lists a Joliet image of 100,000 files with kdrive and with isoinfo -l -J, in turns; prints the
# median wall and CPU times and their ratios (kdrive / isoinfo; below 1 is faster).
set -euo pipefail
source "$(dirname "$0")/common.inc"
FILES=${FILES:-100000}
RUNS=${RUNS:-7}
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

# "wall cpu" seconds of one run.
run() {
  /usr/bin/time -f '%e %U %S' -o "$work/t" "$@" >/dev/null 2>&1
  awk '{ printf "%.3f %.3f\n", $1, $2 + $3 }' "$work/t"
}
median() { sort -n | awk '{ v[NR] = $1 } END { print v[int((NR + 1) / 2)] }'; }
: >"$work/ours"
: >"$work/theirs"
for _ in $(seq "$RUNS"); do
  run "$KDRIVE" list "$work/many.iso" >>"$work/ours"
  run isoinfo -l -J -i "$work/many.iso" >>"$work/theirs"
done
ow=$(cut -d' ' -f1 "$work/ours" | median) oc=$(cut -d' ' -f2 "$work/ours" | median)
tw=$(cut -d' ' -f1 "$work/theirs" | median) tc=$(cut -d' ' -f2 "$work/theirs" | median)
ratio() { awk -v a="$1" -v b="$2" 'BEGIN { if (b > 0) printf "%.2f", a / b; else printf "n/a" }'; }
echo "iso list $FILES files (median of $RUNS): kestrel ${ow}s (cpu ${oc}s)  isoinfo -l -J ${tw}s (cpu ${tc}s)\
  ratio $(ratio "$ow" "$tw") (cpu $(ratio "$oc" "$tc"))"
