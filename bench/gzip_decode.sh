#!/usr/bin/env bash
# Decodes a 100 MiB gzip with our decoder and with gzip -dc (zlib's inflate), and prints the ratio.
set -euo pipefail
BUILD=${BUILD:-build-bench}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
# Text-like content (mixed repeats and noise) compresses like real files do.
MIB=$([ "${BENCH_QUICK:-0}" = 1 ] && echo 8 || echo 100)
python3 - "$work/plain" "$MIB" <<'PY'
import random, sys
random.seed(1)
words = [w.encode() for w in "the quick brown fox jumps over lazy dog archive member window kestrel".split()]
out = bytearray()
size = int(sys.argv[2]) << 20
while len(out) < size:
    if random.random() < 0.02:
        out += random.randbytes(256)
    else:
        out += b" ".join(random.choice(words) for _ in range(12)) + b"\n"
open(sys.argv[1], "wb").write(out[:size])
PY
gzip -6 -c "$work/plain" > "$work/p.gz"
t0=$(date +%s.%N); gzip -dc "$work/p.gz" > /dev/null; t1=$(date +%s.%N)
zlib=$(awk -v a="$t0" -v b="$t1" 'BEGIN { printf "%.3f", b - a }')
read -r ours size result < <("$BUILD/bench/gzip_decode_bench" "$work/p.gz")
echo "gzip decode of $MIB MiB: ours ${ours}s, gzip -dc ${zlib}s, ratio $(awk -v a="$ours" -v b="$zlib" 'BEGIN { printf "%.2f", a / b }')"
