#!/usr/bin/env bash
# Extracts archives of many small files (64 B to 4 KiB, the benchmark corpus's kinds, 80 folders):
# tgz (gzip -6) of 50,000, 100,000 and 200,000 files with kdrive and tar -xzf, and a zip (zip -6)
# of 100,000 with kdrive and unzip; prints the medians, peak memory and kestrel's ratios, and
# checks each row's output once (contents, modes and times). Target: at most 1.0 times each peer.
# TGZ_FILES (a list) and ZIP_FILES change the sizes. Each run starts after a sync, so that the
# last run's writes do not land on the next one.
set -euo pipefail
source "$(dirname "$0")/common.inc"
export BENCH_SETTLE=1
TGZ_FILES=${TGZ_FILES:-$(pick "50000 100000 200000" 2000)}
ZIP_FILES=${ZIP_FILES:-$(pick 100000 2000)}
# make N: the source tree of N files in $work/src.
make() { rm -rf "$work/src" && corpus "$work/src" 1000000 4096 "$1"; }
# The files' modes and times in the last outputs of commands I and J agree.
same_modes_and_times() {
  local list='%P %m %T@\n'
  if diff <(cd "$work/out$1" && find . -type f -printf "$list" | sort) \
    <(cd "$work/out$2" && find . -type f -printf "$list" | sort) \
    >/dev/null; then echo "  modes and times of $1 and $2 identical"; else
    echo "  MODES OR TIMES DIFFER ($1, $2)"; return 1; fi
}
echo "load before: $(cut -d' ' -f1-3 /proc/loadavg)"
for n in $TGZ_FILES; do
  make "$n"
  tar -C "$work/src" -cf - . | gzip -6 >"$work/small.tgz"
  side_by_side "tgz extract $n small files" \
    kestrel "'$KDRIVE' extract '$work/small.tgz' \"\$out\"" \
    "tar -xzf" "tar -C \"\$out\" -xzf '$work/small.tgz'"
  same_output 0 1
  same_modes_and_times 0 1
  rm -f "$work/small.tgz"
done
make "$ZIP_FILES"
(cd "$work/src" && zip -q -6 -r ../small.zip .)
rm -rf "$work/src"
side_by_side "zip extract $ZIP_FILES small files" \
  kestrel "'$KDRIVE' extract '$work/small.zip' \"\$out\"" \
  unzip "unzip -q '$work/small.zip' -d \"\$out\""
same_output 0 1
same_modes_and_times 0 1
echo "load after: $(cut -d' ' -f1-3 /proc/loadavg)"
