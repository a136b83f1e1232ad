#!/usr/bin/env bash
# Compresses 500 MiB of the benchmark corpus into a tgz and a tar.bz2 with kdrive, with tar -czf and
# tar -cjf, and with tar through pigz and lbzip2 (every core); prints time, size and peak memory of
# each, then adds a file to each kdrive archive.
set -euo pipefail
source "$(dirname "$0")/common.inc"

corpus "$work/tree" "$(pick 500 24)"
echo "one more file" >"$work/extra.txt"

tree_mib=$(du -sm --apparent-size "$work/tree" | cut -f1)
row() {  # name archive "seconds peak-KiB"
  local t kib
  read -r t kib <<<"$3"
  printf '  %-11s %7.2fs  %6d MiB  peak %6d MiB\n' "$1" "$t" $(( $(stat -c %s "$2") >> 20 )) $(( kib >> 10 ))
}
for kind in tgz tbz; do
  if [ $kind = tgz ]; then ext=tgz flag=z check="gzip -t" multi=pigz; else
    ext=tar.bz2 flag=j check="bzip2 -t" multi=lbzip2; fi
  echo "$ext create, ${tree_mib} MiB mixed tree:"
  ours=$(measure "$KDRIVE" create "$work/ours.$ext" "$work" "$work/tree" --type $kind)
  $check "$work/ours.$ext" && echo "  kestrel's archive tests clean with $check"
  row kestrel "$work/ours.$ext" "$ours"
  peer=$(cd "$work" && measure tar -c${flag}f "$work/peer.$ext" tree)
  row "tar -c${flag}f" "$work/peer.$ext" "$peer"
  peer=$(cd "$work" && measure tar -I $multi -cf "$work/peer.$ext" tree)
  row "$multi" "$work/peer.$ext" "$peer"
  add=$(measure "$KDRIVE" create "$work/ours.$ext" "$work" "$work/extra.txt" --type $kind --add)
  row "kestrel add" "$work/ours.$ext" "$add"
  rm -f "$work/ours.$ext" "$work/peer.$ext"
done
