#!/usr/bin/env bash
# Compresses 500 MiB of the benchmark corpus (text, binaries, already-compressed data) into a zip with
# kdrive, with zip -r -6 and with bsdtar -a; prints time, size and peak memory of each.
set -euo pipefail
source "$(dirname "$0")/common.inc"

corpus "$work/tree" "$(pick 500 24)"

tree_mib=$(du -sm --apparent-size "$work/tree" | cut -f1)
row() {  # name archive "seconds peak-KiB"
  local t kib
  read -r t kib <<<"$3"
  printf '  %-8s %7.2fs  %6d MiB  peak %6d MiB\n' "$1" "$t" $(( $(stat -c %s "$2") >> 20 )) $(( kib >> 10 ))
}
echo "zip create, ${tree_mib} MiB mixed tree:"
ours=$(measure "$KDRIVE" create "$work/ours.zip" "$work/tree" "$work/tree")
unzip -tq "$work/ours.zip" >/dev/null && echo "  kestrel's archive tests clean with unzip"
row kestrel "$work/ours.zip" "$ours"
zip6=$(cd "$work" && measure zip -r -6 -q "$work/zip6.zip" tree)
row "zip -6" "$work/zip6.zip" "$zip6"
bsd=$(measure bsdtar -a -cf "$work/bsdtar.zip" -C "$work" tree)
row bsdtar "$work/bsdtar.zip" "$bsd"

# Many small files: the time per file must stay flat as the count grows, and the memory a file
# costs stays at most 600 bytes. (bsdtar is left out here: its zip writer grows faster than
# linear, 6 s at 5,000 files already.) ZIP_CREATE_FILES (a list) sets the counts. Bytes a file:
# the median peak resident memory at N files less the median peak of the same command over 100
# files (the program's fixed base), divided by the N - 100 files between them.
small_tree() {  # small_tree FOLDER N
  rm -rf "$1"
  python3 - "$1" "$2" <<'PY'
import os, sys
root, n = sys.argv[1], int(sys.argv[2])
for i in range(n):
    d = os.path.join(root, "d%03d" % (i % 1000))
    if i < 1000:
        os.makedirs(d)
    with open(os.path.join(d, "file%06d.txt" % i), "w") as f:
        f.write("small file %d\n" % i * (1 + i % 5))
PY
}
base=100
small_tree "$work/small" "$base"
# base_peak COMMAND...: the median peak KiB of three runs (a single one moves by a large page).
base_peak() {
  for _ in 1 2 3; do
    rm -f "$work/base.zip"
    (cd "$work" && measure "$@") | cut -d' ' -f2
  done | median
  rm -f "$work/base.zip"
}
base_ours=$(base_peak "$KDRIVE" create "$work/base.zip" "$work/small" "$work/small")
base_zip=$(base_peak zip -r -6 -q "$work/base.zip" small)
echo "load before: $(cut -d' ' -f1-3 /proc/loadavg)"
for files in ${ZIP_CREATE_FILES:-$(pick "100000 200000" 5000)}; do
  small_tree "$work/small" "$files"
  side_by_side "zip create, $files small files" \
    kestrel "'$KDRIVE' create \"\$out/a.zip\" '$work/small' '$work/small'" \
    "zip -r -6" "cd '$work' && zip -r -6 -q \"\$out/a.zip\" small"
  per_file() {  # per_file RUNS_FILE BASE_KIB
    awk -v m="$(cut -d' ' -f2 "$1" | median)" -v b="$2" -v n="$((files - base))" 'BEGIN { printf "%.0f", (m - b) * 1024 / n }'
  }
  echo "  peak memory a file: kestrel $(per_file "$work/runs0" "$base_ours") bytes, zip $(per_file "$work/runs1" "$base_zip") bytes (target: at most 600)"
  unzip -tq "$work/out0/a.zip" >/dev/null && echo "  kestrel's archive tests clean with unzip"
  # (zip stores them below "small/", kestrel below the chosen folder)
  if diff <(zipinfo -1 "$work/out0/a.zip" | grep -v '/$' | sort) \
    <(zipinfo -1 "$work/out1/a.zip" | grep -v '/$' | sed 's|^small/||' | sort) >/dev/null; then
    echo "  zipinfo lists the same $(zipinfo -1 "$work/out0/a.zip" | grep -vc '/$') files in both"
  else
    echo "  ENTRIES DIFFER"
  fi
done
# The zip library's own share of the memory a file: the writer cannot go below it.
"$PWD/$BUILD/bench/zip_entry_cost_bench" "$(pick 100000 5000)" "$work/libzip.zip"
echo "load after: $(cut -d' ' -f1-3 /proc/loadavg)"
