#!/usr/bin/env bash
# Extracts a zip of the 1 GiB benchmark corpus (zip -6) with kdrive, unzip and bsdtar; prints the
# medians and kestrel's ratio to each. Target: at most 1.0 times bsdtar -xf. SIZE_MIB changes the size.
set -euo pipefail
source "$(dirname "$0")/common.inc"
SIZE_MIB=${SIZE_MIB:-$(pick 1024 48)}
corpus "$work/src" "$SIZE_MIB"
(cd "$work/src" && zip -q -6 -r ../big.zip .)
rm -rf "$work/src"
side_by_side "zip extract $SIZE_MIB MiB" \
  kestrel "'$KDRIVE' extract '$work/big.zip' \"\$out\"" \
  unzip "unzip -q '$work/big.zip' -d \"\$out\"" \
  "bsdtar -xf" "bsdtar -xf '$work/big.zip' -C \"\$out\""
same_output 0 1
