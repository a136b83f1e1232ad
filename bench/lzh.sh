#!/usr/bin/env bash
# LZH decoding of a 64 MiB member, -lh5- and -lh7-, beside lhasa. Target: faster than lhasa.
set -euo pipefail
BUILD=${BUILD:-build-bench}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
# Mixed content: text-like runs and noise, so both literals and long matches occur.
/usr/bin/python3 - "$work/data.bin" <<'PY'
import random, sys
random.seed(1)
words = [bytes(random.choice(b"abcdefghijklmnopqrstuvwxyz ") for _ in range(random.randint(2, 12))) for _ in range(5000)]
out = bytearray()
while len(out) < 64 << 20:
    if random.random() < 0.05:
        out += random.randbytes(random.randint(16, 512))
    else:
        out += b" ".join(random.choice(words) for _ in range(40)) + b"\n"
open(sys.argv[1], "wb").write(out[:64 << 20])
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
