#!/usr/bin/env bash
# PPMd: decode a 100 MiB folder (varied enough to restart the model many times) side by side with
# `bsdtar -xf` of the same archive. Run through bench/run, which sets BUILD.
set -euo pipefail
BUILD=${BUILD:-build-bench}
tool="$BUILD/bench/ppmd_bench"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
mib=$([ "${BENCH_QUICK:-0}" = 1 ] && echo 4 || echo 100)
size=$((mib * 1024 * 1024))
"$tool" --make "$work/data.bin" "$size"
(cd "$work" && bsdtar --format 7zip --options 7zip:compression=ppmd -cf ppmd.7z data.bin)
mkdir "$work/out"
start=$(date +%s.%N)
bsdtar -xf "$work/ppmd.7z" -C "$work/out"
peer=$(awk -v a="$start" -v b="$(date +%s.%N)" 'BEGIN { print b - a }')
cmp -s "$work/out/data.bin" "$work/data.bin" || { echo "bsdtar output differs"; exit 1; }
ours=$("$tool" "$work/ppmd.7z" "$work/data.bin")
awk -v o="$ours" -v p="$peer" -v mib="$mib" 'BEGIN { printf "ppmd decode %d MiB: kestrel %.2f s, bsdtar -xf %.2f s, ratio %.2f\n", mib, o, p, o / p }'
