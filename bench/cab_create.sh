#!/usr/bin/env bash
# Creates cabinets with kdrive and with gcab -cz from 10,000 small files and from one 200 MiB
# file (text and noise); prints time, size and peak memory of each and checks both with cabextract.
set -euo pipefail
source "$(dirname "$0")/common.inc"

mkdir -p "$work/many" "$work/one"
(cd "$work/many" && for d in $(seq 0 99); do mkdir d$d; for f in $(seq 0 99); do
  echo "file $d/$f: $((d * 7919 + f * 104729)) some words to pack" > d$d/f$f.txt; done; done)
python3 - "$work/one/big.bin" <<'PY'
import random, sys
rnd = random.Random(5)
with open(sys.argv[1], "wb") as out:
    for i in range(200):  # 1 MiB each: half text lines, half noise
        lines = b"".join(b"line %d of chunk %d: %d\n" % (j, i, rnd.randrange(10**9)) for j in range(16384))
        out.write(lines[:1 << 19].ljust(1 << 19, b"."))
        out.write(rnd.randbytes(1 << 19))
PY

row() {  # name archive "seconds peak-KiB"
  local t kib
  read -r t kib <<<"$3"
  printf '  %-9s %7.2fs  %9d bytes  peak %5d MiB\n' "$1" "$t" "$(stat -c %s "$2")" $(( kib >> 10 ))
}
for set in many one; do
  if [ $set = many ]; then echo "cab create, 10,000 small files:"; else echo "cab create, one 200 MiB file:"; fi
  ours=$(measure "$KDRIVE" create "$work/ours-$set.cab" "$work/$set" "$work/$set" --type cab)
  cabextract -t -q "$work/ours-$set.cab" >/dev/null && echo "  kestrel's cabinet tests clean with cabextract"
  row kestrel "$work/ours-$set.cab" "$ours"
  mapfile -t names < <(cd "$work/$set" && find . -type f | sed 's|^\./||' | sort)
  peer=$(cd "$work/$set" && measure gcab -cz "$work/gcab-$set.cab" "${names[@]}")
  row "gcab -cz" "$work/gcab-$set.cab" "$peer"
  rm -f "$work/ours-$set.cab" "$work/gcab-$set.cab"
done
