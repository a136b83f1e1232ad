#!/usr/bin/env bash
# LZH decoding of a 64 MiB member, -lh5- and -lh7-, beside lhasa. Target: faster than lhasa.
set -euo pipefail
BUILD=${BUILD:-build-bench}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
# Mixed content: text-like runs and noise, so both literals and long matches occur.
MIB=$([ "${BENCH_QUICK:-0}" = 1 ] && echo 4 || echo 64)
/usr/bin/python3 - "$work/data.bin" "$MIB" <<'PY'
import random, sys
random.seed(1)
words = [bytes(random.choice(b"abcdefghijklmnopqrstuvwxyz ") for _ in range(random.randint(2, 12))) for _ in range(5000)]
out = bytearray()
size = int(sys.argv[2]) << 20
while len(out) < size:
    if random.random() < 0.05:
        out += random.randbytes(random.randint(16, 512))
    else:
        out += b" ".join(random.choice(words) for _ in range(40)) + b"\n"
open(sys.argv[1], "wb").write(out[:size])
PY
for m in 5 7; do
  (cd "$work" && jlha a2o$m "m$m.lzh" data.bin >/dev/null 2>&1)
  ours=$("$BUILD/bench/lzh_bench" "$work/m$m.lzh" | cut -d' ' -f1)
  start=$(date +%s.%N)
  lhasa pq "$work/m$m.lzh" >/dev/null
  end=$(date +%s.%N)
  theirs=$(echo "$end - $start" | bc -l)
  printf -- "-lh%s-: kestrel %.3f s, lhasa %.3f s, ratio (lhasa/kestrel) %.2f\n" "$m" "$ours" "$theirs" "$(echo "$theirs / $ours" | bc -l)"
done
