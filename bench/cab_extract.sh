#!/usr/bin/env bash
# Extracts a cabinet of 10,000 small files with kdrive and with cabextract; prints the ratio.
set -euo pipefail
source "$(dirname "$0")/common.inc"
mkdir -p "$work/src"
(cd "$work/src" && for d in $(seq 0 99); do mkdir d$d; for f in $(seq 0 99); do echo "file $d/$f $RANDOM" > d$d/f$f.txt; done; done)
(cd "$work/src" && find . -type f | sed 's|^\./||' | xargs gcab -cz ../many.cab)
ours=$(seconds "$KDRIVE" extract "$work/many.cab" "$work/ours")
theirs=$(seconds cabextract -q -d "$work/theirs" "$work/many.cab")
diff -rq "$work/ours" "$work/theirs" >/dev/null && echo "outputs identical"
printf 'cab extract 10,000 files: kestrel %.2fs  cabextract %.2fs  ratio %.2f\n' "$ours" "$theirs" "$(echo "$ours / $theirs" | bc -l)"
