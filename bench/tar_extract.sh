#!/usr/bin/env bash
# Lists and extracts a tgz and a tar.bz2 of the 1 GiB benchmark corpus with kdrive, with tar, with
# bsdtar and with tar through pigz or lbzip2 (every core); prints the medians, peak memory and
# kestrel's ratios. Targets for tgz: at most 1.0 times bsdtar, listing and extracting; for
# tar.bz2 extraction, at most 1.0 times lbzip2.
# SIZE_MIB changes the size.
set -euo pipefail
source "$(dirname "$0")/common.inc"
SIZE_MIB=${SIZE_MIB:-$(pick 1024 48)}
corpus "$work/src" "$SIZE_MIB"
tar -C "$work/src" -cf - . | gzip -6 >"$work/big.tgz"
tar -C "$work/src" -cf - . | bzip2 -9 >"$work/big.tar.bz2"
rm -rf "$work/src"
echo "load before: $(cut -d' ' -f1-3 /proc/loadavg)"
for kind in tgz tar.bz2; do
  flag=$([ "$kind" = tgz ] && echo z || echo j)
  multi=$([ "$kind" = tgz ] && echo pigz || echo lbzip2)
  side_by_side "$kind list $SIZE_MIB MiB" \
    kestrel "'$KDRIVE' list '$work/big.$kind'" \
    "tar -t${flag}vf" "tar -t${flag}vf '$work/big.$kind'" \
    "bsdtar -tvf" "bsdtar -tvf '$work/big.$kind'" \
    "tar -I $multi -tvf" "tar -I $multi -tvf '$work/big.$kind'"
  side_by_side "$kind extract $SIZE_MIB MiB" \
    kestrel "'$KDRIVE' extract '$work/big.$kind' \"\$out\"" \
    "tar -x${flag}f" "tar -C \"\$out\" -x${flag}f '$work/big.$kind'" \
    "bsdtar -xf" "bsdtar -C \"\$out\" -xf '$work/big.$kind'" \
    "tar -I $multi -xf" "tar -C \"\$out\" -I $multi -xf '$work/big.$kind'"
  same_output 0 1
done
echo "load after: $(cut -d' ' -f1-3 /proc/loadavg)"
