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

# Many small files: the time per file must stay flat as the count grows. (bsdtar is left out here:
# its zip writer grows faster than linear, 6 s at 5,000 files already.) ZIP_CREATE_FILES sets the count;
# the peak column gives the memory the run keeps per file.
files=${ZIP_CREATE_FILES:-$(pick 100000 5000)}
python3 - "$work/small" "$files" <<'PY'
import os, sys
root, n = sys.argv[1], int(sys.argv[2])
for i in range(n):
    d = os.path.join(root, "d%03d" % (i % 1000))
    if i < 1000:
        os.makedirs(d)
    with open(os.path.join(d, "file%06d.txt" % i), "w") as f:
        f.write("small file %d\n" % i * (1 + i % 5))
PY
side_by_side "zip create, $files small files" \
  kestrel "'$KDRIVE' create \"\$out/a.zip\" '$work/small' '$work/small'" \
  "zip -r -6" "cd '$work' && zip -r -6 -q \"\$out/a.zip\" small"
unzip -tq "$work/out0/a.zip" >/dev/null && echo "  kestrel's archive tests clean with unzip"
echo "  entries: kestrel $(unzip -Z1 "$work/out0/a.zip" | grep -vc '/$'), zip $(unzip -Z1 "$work/out1/a.zip" | grep -vc '/$')"
