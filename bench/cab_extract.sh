#!/usr/bin/env bash
# Extracts a cabinet of 10,000 small files with our engine and with cabextract; prints the ratio.
set -euo pipefail
BUILD=${BUILD:-build-bench}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
mkdir -p "$work/src"
python3 - "$work/src" <<'PY'
import os, random, sys
root = sys.argv[1]
rng = random.Random(1)
for i in range(10000):
    d = os.path.join(root, "d%02d" % (i % 50))
    os.makedirs(d, exist_ok=True)
    with open(os.path.join(d, "f%05d.txt" % i), "wb") as f:
        f.write((b"line %d of a small file\n" % i) * rng.randint(1, 40))
PY
# One gcab run for all the names (xargs would split them over several runs, each replacing the cabinet).
(cd "$work/src" && mapfile -t files < <(find . -type f | sed 's|^\./||' | sort) && gcab -c -z ../bench.cab "${files[@]}")
count=$(cabextract -l "$work/bench.cab" | grep -c ' | ' || true)
[ "$count" -gt 10000 ] || { echo "cabinet holds only $count files"; exit 1; }
t() { local s e; s=$(date +%s.%N); "$@" >/dev/null 2>&1; e=$(date +%s.%N); echo "$e - $s" | bc; }
ours=$(t "$BUILD/bench/cab_extract_bench" "$work/bench.cab" "$work/ours")
peer=$(t cabextract -q -d "$work/peer" "$work/bench.cab")
diff -r "$work/ours" "$work/peer" >/dev/null && same=identical || same=DIFFERENT
printf 'cab 10000 files: kestrel %.3f s, cabextract %.3f s, ratio %.2f (%s output)\n' "$ours" "$peer" \
  "$(echo "$ours / $peer" | bc -l)" "$same"
