#!/usr/bin/env bash
# The LZH encoder, -lh5- and -lh6-, on 64 MiB of text, of programs and of incompressible bytes,
# beside jlha at the same method and gzip -6: MB/s and packed/original. Goal: packed size within
# 1 % of jlha's, at least twice jlha's speed (gzip -6 for reference). Every archive of ours is
# tested by lhasa. Then the writer's method choice at the 30,000,000-byte line, checked in
# lhasa's listing.
set -euo pipefail
source "$(dirname "$0")/common.inc"
TOOL=$PWD/$BUILD/bench/lzh_encode_bench
SIZE=${LZH_BENCH_BYTES:-$(pick 67108864 4194304)}

(tar cf - /usr/include /usr/share/doc 2>/dev/null || true) | head -c "$SIZE" >"$work/text"
find /usr/bin /usr/lib/x86_64-linux-gnu -maxdepth 1 -type f -size +100k 2>/dev/null | sort | \
  xargs cat 2>/dev/null | head -c "$SIZE" >"$work/binary" || true
python3 -c "import random, sys; random.seed(7); sys.stdout.buffer.write(random.randbytes($SIZE))" >"$work/noise"

mbs() { awk -v b="$1" -v t="$2" 'BEGIN { printf "%.1f", (t > 0 ? b / 1048576 / t : 0) }'; }
ratio() { awk -v a="$1" -v b="$2" 'BEGIN { printf "%.4f", a / b }'; }

fail=0
printf '%-7s %-6s %10s %8s %10s %8s %10s %8s  %s\n' input method "ours MB/s" ratio "jlha MB/s" ratio "gzip MB/s" ratio verdict
for input in text binary noise; do
  in="$work/$input"
  insize=$(stat -c %s "$in")
  gz_t=$(seconds sh -c "gzip -6 -c '$in' >'$work/g.gz'")
  gz_size=$(stat -c %s "$work/g.gz")
  for m in 5 6; do
    read -r t packed stored < <("$TOOL" "$m" "$in" "$work/ours.lzh")
    rm -f "$work/j.lzh"
    j_t=$(seconds sh -c "cd '$work' && jlha -a0o$m j.lzh '$input'")
    j_size=$(( $(stat -c %s "$work/j.lzh") - 24 - ${#input} ))
    ok=yes
    [ "$stored" = 0 ] && ok="yes, stored"
    lhasa t "$work/ours.lzh" 2>&1 | grep -q Tested || { ok=BAD-ARCHIVE; fail=1; }
    verdict=$(awk -v t="$t" -v jt="$j_t" -v p="$packed" -v j="$j_size" 'BEGIN {
      r = ""; if (t * 2 > jt) r = r "under-twice-jlha-speed "; if (p > j * 1.01) r = r "size-over-jlha+1% ";
      print (r == "" ? "" : r) }')
    printf '%-7s -lh%s- %10s %8s %10s %8s %10s %8s  %s\n' "$input" "$m" "$(mbs "$insize" "$t")" \
      "$(ratio "$packed" "$insize")" "$(mbs "$insize" "$j_t")" "$(ratio "$j_size" "$insize")" \
      "$(mbs "$insize" "$gz_t")" "$(ratio "$gz_size" "$insize")" "$ok${verdict:+ $verdict}"
  done
done

# The writer's choice: above 30,000,000 bytes -lh6-, at exactly that size -lh5- (sparse files).
mkdir -p "$work/big"
truncate -s 30000000 "$work/big/at-line.bin"
truncate -s 30000001 "$work/big/over-line.bin"
"$KDRIVE" create "$work/big.lzh" "$work/big" "$work/big/at-line.bin" "$work/big/over-line.bin" >/dev/null
methods=$(lhasa -v "$work/big.lzh" | awk '/bin$/ { print $NF, $5 }' | tr '\n' ' ')
echo "writer's choice: $methods"
[ "$methods" = "at-line.bin -lh5- over-line.bin -lh6- " ] || { echo "  unexpected methods"; fail=1; }
lhasa t "$work/big.lzh" >/dev/null || fail=1
exit $fail
