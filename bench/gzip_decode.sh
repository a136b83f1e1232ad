#!/usr/bin/env bash
# Decodes a 100 MiB gzip with our decoder and with zlib's inflate, each in the same kind of loop
# in one process (bench/gzip_decode_bench), and prints wall and CPU time side by side.
set -euo pipefail
source "$(dirname "$0")/common.inc"
# Text-like content (mixed repeats and noise) compresses like real files do.
MIB=$(pick 100 8)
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
tool=$PWD/$BUILD/bench/gzip_decode_bench
for mode in ours zlib; do
  read -r _ size result < <("$tool" "$mode" "$work/p.gz")
  [ "$size" = $((MIB << 20)) ] && [ "$result" = ok ] || { echo "  $mode decoded $size bytes ($result)"; exit 1; }
done
side_by_side "gzip decode of $MIB MiB" \
  kestrel "'$tool' ours '$work/p.gz'" \
  "zlib inflate" "'$tool' zlib '$work/p.gz'"
