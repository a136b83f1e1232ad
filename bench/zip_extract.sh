#!/usr/bin/env bash
# Extracts a 1 GiB zip with kdrive and with unzip; prints both times and their ratio.
set -euo pipefail
BUILD=${BUILD:-build-bench}
KDRIVE=$PWD/$BUILD/tests/kdrive
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
mkdir -p "$work/src"
# Mixed content: compressible text and incompressible data, 1 GiB in all.
for i in $(seq 1 8); do
  head -c $((64 << 20)) /dev/urandom > "$work/src/random$i.bin"
  head -c $((64 << 20)) < <(yes "kestrel benchmark line $i with some repeated text") > "$work/src/text$i.txt"
done
(cd "$work/src" && zip -q -1 -r ../big.zip .)
t() { local s=$(date +%s.%N); "$@" >/dev/null 2>&1; echo "$(date +%s.%N) - $s" | bc; }
ours=$(t "$KDRIVE" extract "$work/big.zip" "$work/ours")
theirs=$(t unzip -q "$work/big.zip" -d "$work/theirs")
diff -rq "$work/ours" "$work/theirs" >/dev/null && echo "outputs identical"
printf 'zip extract 1 GiB: kestrel %.2fs  unzip %.2fs  ratio %.2f\n' "$ours" "$theirs" "$(echo "$ours / $theirs" | bc -l)"
