#!/usr/bin/env bash
# Extracts a tgz and a tar.bz2 of the 1 GiB benchmark corpus with kdrive, with tar and with bsdtar;
# prints the medians, peak memory and kestrel's ratios. Target for tgz: at most 1.0 times tar -xzf.
# SIZE_MIB changes the size.
set -euo pipefail
source "$(dirname "$0")/common.inc"
SIZE_MIB=${SIZE_MIB:-$(pick 1024 48)}
corpus "$work/src" "$SIZE_MIB"
tar -C "$work/src" -cf - . | gzip -6 >"$work/big.tgz"
tar -C "$work/src" -cf - . | bzip2 -9 >"$work/big.tar.bz2"
rm -rf "$work/src"
for kind in tgz tar.bz2; do
  flag=$([ "$kind" = tgz ] && echo z || echo j)
  side_by_side "$kind extract $SIZE_MIB MiB" \
    kestrel "'$KDRIVE' extract '$work/big.$kind' \"\$out\"" \
    "tar -x${flag}f" "tar -C \"\$out\" -x${flag}f '$work/big.$kind'" \
    "bsdtar -xf" "bsdtar -C \"\$out\" -xf '$work/big.$kind'"
  same_output 0 1
done
