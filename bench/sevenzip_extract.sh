#!/usr/bin/env bash
# Extracts 7z archives (bsdtar's LZMA defaults) of 50 MiB and 200 MiB of the benchmark corpus with
# kdrive, which runs kest7z's extraction job, and with bsdtar -xf. Targets: at most 1.1 times
# bsdtar's time and 2 times its peak memory.
set -euo pipefail
source "$(dirname "$0")/common.inc"
summary=()
for mib in $(pick "50 200" "8"); do
  corpus "$work/src" "$mib"
  (cd "$work/src" && bsdtar --format 7zip -cf "$work/c.7z" .)
  rm -rf "$work/src"
  side_by_side "7z extract $mib MiB" \
    kestrel "'$KDRIVE' extract '$work/c.7z' \"\$out\"" \
    "bsdtar -xf" "bsdtar -xf '$work/c.7z' -C \"\$out\""
  same_output 0 1
  field() { cut -d' ' -f"$1" "$work/runs$2" | median; }
  summary+=("$mib MiB: time $(ratio "$(field 1 0)" "$(field 1 1)") (cpu $(ratio "$(field 3 0)" "$(field 3 1)")),\
 peak memory $(ratio "$(field 2 0)" "$(field 2 1)")")
  rm -f "$work/c.7z"
done
echo "7z extract against bsdtar -xf (targets: time at most 1.1, peak memory at most 2):"
printf '  %s\n' "${summary[@]}"
