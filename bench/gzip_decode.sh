#!/usr/bin/env bash
# Decodes a 100 MiB gzip with our decoder and with gzip -dc (zlib's inflate), and prints the ratio.
set -euo pipefail
BUILD=${BUILD:-build-bench}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
# Text-like content (mixed repeats and noise) compresses like real files do.
python3 - "$work/plain" <<'PY'
import random, sys
random.seed(1)
words = [w.encode() for w in "the quick brown fox jumps over lazy dog archive member window kestrel".split()]
out = bytearray()
while len(out) < 100 * 1024 * 1024:
    if random.random() < 0.02:
        out += random.randbytes(256)
    else:
        out += b" ".join(random.choice(words) for _ in range(12)) + b"\n"
open(sys.argv[1], "wb").write(out[:100 * 1024 * 1024])
PY
gzip -6 -c "$work/plain" > "$work/p.gz"
t0=$(date +%s.%N); gzip -dc "$work/p.gz" > /dev/null; t1=$(date +%s.%N)
zlib=$(echo "$t1 - $t0" | bc)
read -r ours size result < <("$BUILD/bench/gzip_decode_bench" "$work/p.gz")
echo "gzip decode of 100 MiB: ours ${ours}s, gzip -dc ${zlib}s, ratio $(echo "scale=2; $ours / $zlib" | bc)"
