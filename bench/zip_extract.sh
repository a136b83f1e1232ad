#!/usr/bin/env bash
# Extracts a 1 GiB zip with kdrive and with unzip; prints both times and their ratio.
set -euo pipefail
source "$(dirname "$0")/common.inc"
mkdir -p "$work/src"
# Mixed content: compressible text and incompressible data, 1 GiB in all.
for i in $(seq 1 8); do
  head -c $((64 << 20)) /dev/urandom > "$work/src/random$i.bin"
  head -c $((64 << 20)) < <(yes "kestrel benchmark line $i with some repeated text") > "$work/src/text$i.txt"
done
(cd "$work/src" && zip -q -1 -r ../big.zip .)
ours=$(seconds "$KDRIVE" extract "$work/big.zip" "$work/ours")
theirs=$(seconds unzip -q "$work/big.zip" -d "$work/theirs")
diff -rq "$work/ours" "$work/theirs" >/dev/null && echo "outputs identical"
printf 'zip extract 1 GiB: kestrel %.2fs  unzip %.2fs  ratio %.2f\n' "$ours" "$theirs" "$(echo "$ours / $theirs" | bc -l)"
