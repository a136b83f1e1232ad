#!/usr/bin/env bash
# Extracts 7z archives (bsdtar's LZMA defaults) of 50 MiB and 200 MiB of the benchmark corpus with
# kdrive, which runs kest7z's extraction job, and with bsdtar -xf. Targets: at most 1.1 times
# bsdtar's time and 2 times its peak memory.
set -euo pipefail
source "$(dirname "$0")/common.inc"
for mib in $(pick "50 200" "8"); do
  corpus "$work/src" "$mib"
  (cd "$work/src" && bsdtar --format 7zip -cf "$work/c.7z" .)
  rm -rf "$work/src"
  side_by_side "7z extract $mib MiB" \
    kestrel "'$KDRIVE' extract '$work/c.7z' \"\$out\"" \
    "bsdtar -xf" "bsdtar -xf '$work/c.7z' -C \"\$out\""
  same_output 0 1
  rm -f "$work/c.7z"
done
