#!/usr/bin/env bash
# Decodes a 200 MiB raw LZMA stream with the 7z engine and with `xz --format=raw --lzma1 -dc`;
# prints both times, their ratio (target: kestrel within 1.5 times xz) and the peak memory of each.
set -euo pipefail
BUILD=${BUILD:-build-bench}
BENCH=$PWD/$BUILD/bench/sevenzip_bench
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
# Mixed content: text, program code and incompressible bytes (the producers end on SIGPIPE).
mib=$([ "${BENCH_QUICK:-0}" = 1 ] && echo 5 || echo 200)
set +o pipefail
{
  yes "kestrel lzma benchmark line with repeated words and some numbers 12345" | head -c $((mib * 2 / 5 << 20))
  for i in $(seq 1 400); do cat /usr/bin/bsdtar /usr/bin/openssl; done | head -c $((mib * 2 / 5 << 20))
  head -c $((mib / 5 << 20)) /dev/urandom
} > "$work/plain"
set -o pipefail
size=$(stat -c %s "$work/plain")
opts="preset=6,dict=16MiB,lc=3,lp=0,pb=2"
xz --format=raw --lzma1=$opts -c "$work/plain" > "$work/packed"
measure() {  # prints "seconds peak-KiB"
  /usr/bin/time -f '%e %M' -o "$work/t" "$@" >/dev/null 2>&1
  cat "$work/t"
}
read -r ours ours_mem < <(measure "$BENCH" lzma "$work/packed" 3 0 2 $((16 << 20)) "$size")
read -r theirs theirs_mem < <(measure bash -c "xz --format=raw --lzma1=$opts -dc '$work/packed' > /dev/null")
printf 'lzma decode %d MiB: kestrel %.2fs (%d KiB peak)  xz %.2fs (%d KiB peak)  ratio %.2f\n' \
  $((size >> 20)) "$ours" "$ours_mem" "$theirs" "$theirs_mem" "$(echo "$ours / $theirs" | bc -l)"
