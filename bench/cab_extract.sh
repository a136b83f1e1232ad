#!/usr/bin/env bash
# Extracts a cabinet of 10,000 corpus files (64 B to 64 KiB) with kdrive, cabextract and bsdtar;
# prints the medians and kestrel's ratio to each. Target: at most 1.2 times cabextract.
set -euo pipefail
source "$(dirname "$0")/common.inc"
FILES=${FILES:-$(pick 10000 1000)}
corpus "$work/src" 4096 65536 "$FILES"
(cd "$work/src" && find . -type f | sed 's|^\./||' | sort | xargs gcab -cz ../many.cab)
side_by_side "cab extract $FILES files ($(du -sm "$work/src" | cut -f1) MiB)" \
  kestrel "'$KDRIVE' extract '$work/many.cab' \"\$out\"" \
  cabextract "cabextract -q -d \"\$out\" '$work/many.cab'" \
  "bsdtar -xf" "bsdtar -xf '$work/many.cab' -C \"\$out\""
same_output 0 1
