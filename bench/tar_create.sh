#!/usr/bin/env bash
# Compresses 500 MiB of the benchmark corpus into a tgz and a tar.bz2 with kdrive, with tar -czf
# and tar -cjf, and with tar through pigz and lbzip2 (every core), in turns; prints the medians,
# peak memory, sizes and kestrel's ratios, then adds a file to each kdrive archive. Targets for
# tar.bz2: at most lbzip2's wall time and peak memory. TAR_MIXED_MIB sets the tree's size.
set -euo pipefail
source "$(dirname "$0")/common.inc"

corpus "$work/tree" "${TAR_MIXED_MIB:-$(pick 500 24)}"
echo "one more file" >"$work/extra.txt"

tree_mib=$(du -sm --apparent-size "$work/tree" | cut -f1)
row() {  # name archive "seconds peak-KiB"
  local t kib
  read -r t kib <<<"$3"
  printf '  %-11s %7.2fs  %6d MiB  peak %6d MiB\n' "$1" "$t" $(( $(stat -c %s "$2") >> 20 )) $(( kib >> 10 ))
}
echo "load before: $(cut -d' ' -f1-3 /proc/loadavg), $(nproc) cores"
for kind in tgz tbz; do
  if [ $kind = tgz ]; then ext=tgz flag=z check="gzip -t" multi=pigz; else
    ext=tar.bz2 flag=j check="bzip2 -t" multi=lbzip2; fi
  side_by_side "$ext create, ${tree_mib} MiB mixed tree" \
    kestrel "'$KDRIVE' create \"\$out/a.$ext\" '$work' '$work/tree' --type $kind" \
    "tar -c${flag}f" "tar -C '$work' -c${flag}f \"\$out/a.$ext\" tree" \
    "tar -I $multi -cf" "tar -C '$work' -I $multi -cf \"\$out/a.$ext\" tree"
  $check "$work/out0/a.$ext" && echo "  kestrel's archive tests clean with $check"
  mkdir "$work/back"
  if tar -C "$work/back" -xf "$work/out0/a.$ext" && diff -r "$work/tree" "$work/back/tree" >/dev/null; then
    echo "  kestrel's archive unpacks with tar to the same tree"
  else
    echo "  KESTREL'S ARCHIVE DOES NOT UNPACK TO THE SAME TREE"
  fi
  rm -rf "$work/back"
  echo "  sizes: kestrel $(( $(stat -c %s "$work/out0/a.$ext") >> 20 )) MiB, tar -c${flag}f $(( $(stat -c %s "$work/out1/a.$ext") >> 20 )) MiB, $multi $(( $(stat -c %s "$work/out2/a.$ext") >> 20 )) MiB"
  add=$(measure "$KDRIVE" create "$work/out0/a.$ext" "$work" "$work/extra.txt" --type $kind --add)
  row "kestrel add" "$work/out0/a.$ext" "$add"
  rm -rf "$work"/out*
done
echo "load after: $(cut -d' ' -f1-3 /proc/loadavg)"
