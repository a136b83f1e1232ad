#!/usr/bin/env bash
# Extracts a 1 GiB tgz and tar.bz2 with kdrive and with tar -xzf / tar -xjf; prints times, their
# ratio and the peak memory of each. SIZE_MIB changes the size (default 1024).
set -euo pipefail
source "$(dirname "$0")/common.inc"
SIZE_MIB=${SIZE_MIB:-1024}
mkdir -p "$work/src"
# Half text, half noise, in 64 MiB files (one member of 2 GiB or more is not needed for speed).
n=$(( (SIZE_MIB + 127) / 128 ))
for i in $(seq 1 "$n"); do
  head -c $((64 << 20)) /dev/urandom > "$work/src/random$i.bin"
  (yes "kestrel benchmark line $i with some repeated text" || true) | head -c $((64 << 20)) > "$work/src/text$i.txt"
done
tar -C "$work/src" -czf "$work/big.tgz" .
tar -C "$work/src" -cf - . | bzip2 -1 > "$work/big.tar.bz2"
for kind in tgz tar.bz2; do
  flag=$([ "$kind" = tgz ] && echo z || echo j)
  rm -rf "$work/ours" "$work/theirs"
  mkdir -p "$work/ours" "$work/theirs"
  read -r ours oursMem < <(measure "$KDRIVE" extract "$work/big.$kind" "$work/ours")
  read -r theirs theirsMem < <(measure tar -C "$work/theirs" -x${flag}f "$work/big.$kind")
  diff -rq "$work/ours" "$work/theirs" >/dev/null && echo "$kind: outputs identical"
  printf '%s extract %d MiB: kestrel %.2fs (peak %d KiB)  tar -x%sf %.2fs (peak %d KiB)  ratio %.2f\n' \
    "$kind" "$SIZE_MIB" "$ours" "$oursMem" "$flag" "$theirs" "$theirsMem" "$(echo "$ours / $theirs" | bc -l)"
done
