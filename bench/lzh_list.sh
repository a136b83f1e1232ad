#!/usr/bin/env bash
# Lists an LZH archive of 1 GiB of corpus files up to 180,000 bytes (about 47,000 files) with
# kdrive and lhasa l, and counts kdrive's reads of the archive per entry. Target: at most lhasa's
# time.
set -euo pipefail
source "$(dirname "$0")/common.inc"
corpus "$work/tree" "$(pick 1024 32)" 180000
"$KDRIVE" create "$work/c.lzh" "$work/tree" "$work/tree"/* >/dev/null
entries=$(lhasa l "$work/c.lzh" | awk '/^ Total/ { print $2 }')
side_by_side "lzh list, $entries entries, $(($(stat -c %s "$work/c.lzh") >> 20)) MiB" \
  kestrel "'$KDRIVE' list '$work/c.lzh'" \
  "lhasa l" "lhasa l '$work/c.lzh'"
reads=$(strace -f -c -e trace=pread64,read -o "$work/strace" "$KDRIVE" list "$work/c.lzh" >/dev/null 2>&1 &&
  awk '$NF == "pread64" { print $4 }' "$work/strace")
echo "  kestrel: ${reads:-0} preads, $(awk -v r="${reads:-0}" -v e="$entries" 'BEGIN { printf "%.2f", r / e }') per entry"
