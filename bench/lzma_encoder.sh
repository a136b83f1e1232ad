#!/usr/bin/env bash
# LZMA encoder side by side with xz (raw LZMA1) at the same settings: compressed size, time and
# peak memory for the settings the 7z writer uses. Targets: size within 2% of xz, time within
# 1.5 times xz. Every stream of ours is also decoded by xz and compared with its input.
# Usage: BUILD=build-bench bash bench/lzma_encoder.sh   (bench/run sets BUILD)
set -euo pipefail
cd "$(dirname "$0")/.."
BUILD=${BUILD:-build-bench}
TOOL=$BUILD/bench/lzma_encode_tool
[ -x "$TOOL" ] || { echo "build $TOOL first (bench/run)"; exit 1; }
WORK=$(mktemp -d)
trap 'rm -rf "$WORK"' EXIT

# Corpora from files every Debian system has: C headers (text) and programs and libraries (x86).
SIZE=${LZMA_BENCH_BYTES:-$([ "${BENCH_QUICK:-0}" = 1 ] && echo 1000000 || echo 16000000)}
(tar cf - /usr/include 2>/dev/null || true) | head -c "$SIZE" >"$WORK/text.bin"
find /usr/bin /usr/lib/x86_64-linux-gnu -maxdepth 1 -type f -size +200k 2>/dev/null | sort | \
  xargs cat 2>/dev/null | head -c "$SIZE" >"$WORK/program.bin" || true

# name dictionary fast-bytes depth(cut value)
SETTINGS=(
  "plain-files 65536 128 80"
  "program-files 524288 32 32"
  "program-files-3+ 12582912 32 32"
  "small-dictionary 4096 273 152"
)

measure() {  # prints "seconds peak-KiB"
  /usr/bin/time -f "%e %M" -o "$WORK/time" "$@" && cat "$WORK/time"
}

fail=0
printf '%-14s %-17s %12s %12s %8s %8s %8s %9s %9s %6s %6s\n' input settings size size-xz ratio ratio-xz "t(s)" "t-xz(s)" \
  "mem(KiB)" mem-xz ok
for input in text program; do
  in="$WORK/$input.bin"
  for row in "${SETTINGS[@]}"; do
    read -r name dict fb depth <<<"$row"
    read -r t m < <(measure "$TOOL" "$in" "$WORK/ours" dict="$dict" fb="$fb" lc=3 lp=0 pb=2 mf=BT4 mode=normal alone=1)
    read -r tx mx < <(measure sh -c "xz --format=raw --lzma1=dict=$dict,lc=3,lp=0,pb=2,mode=normal,nice=$fb,mf=bt4,depth=$depth -c '$in' >'$WORK/xz'")
    size=$(($(stat -c %s "$WORK/ours") - 13))
    sizex=$(stat -c %s "$WORK/xz")
    insize=$(stat -c %s "$in")
    ok=yes
    xz -dc --format=lzma "$WORK/ours" | cmp -s - "$in" || { ok=BAD-STREAM; fail=1; }
    verdict=$(awk -v s="$size" -v sx="$sizex" -v t="$t" -v tx="$tx" 'BEGIN {
      r = ""; if (s > sx * 1.02) r = r "size "; if (t > tx * 1.5 && t > 0.2) r = r "time ";
      print (r == "" ? "" : "over:" r) }')
    [ -z "$verdict" ] || ok="$ok,$verdict"
    printf '%-14s %-17s %12d %12d %8.4f %8.4f %8.2f %9.2f %9d %6d %s\n' "$input" "$name" "$size" "$sizex" \
      "$(awk -v a="$size" -v b="$insize" 'BEGIN{print a/b}')" "$(awk -v a="$sizex" -v b="$insize" 'BEGIN{print a/b}')" \
      "$t" "$tx" "$m" "$mx" "$ok"
  done
done
exit $fail
