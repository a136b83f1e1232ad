#!/usr/bin/env bash
# Lists zips of 50,000, 200,000 and 1,000,000 entries with kdrive, unzip -l and bsdtar -tf; prints the
# medians, kestrel's ratios, the memory it keeps an entry and how its time grows with the entries
# (linear: as many times).
set -euo pipefail
source "$(dirname "$0")/common.inc"
make_zip() {  # make_zip ARCHIVE ENTRIES: 500 folders of small stored files
  /usr/bin/python3 - "$1" "$2" <<'PY'
import sys, zipfile
n = int(sys.argv[2])
with zipfile.ZipFile(sys.argv[1], "w", zipfile.ZIP_STORED) as z:
    for i in range(n):
        z.writestr(zipfile.ZipInfo("top%02d/dir%03d/file%06d.txt" % (i % 20, i % 500, i),
                                   (2000 + i % 30, 1 + i % 12, 1 + i % 28, i % 24, i % 60, 0)), b"x" * (i % 7))
PY
}
sizes=("$(pick 50000 5000)" "$(pick 200000 20000)" "$(pick 1000000 100000)")
# Kestrel's peak with a one-entry zip: what it takes before any entry.
make_zip "$work/z1.zip" 1
startup=$(for r in $(seq "$RUNS"); do measure "$KDRIVE" list "$work/z1.zip" | cut -d' ' -f2; done | median)
for n in "${sizes[@]}"; do
  make_zip "$work/z$n.zip" "$n"
  side_by_side "zip list $n entries" \
    kestrel "'$KDRIVE' list '$work/z$n.zip'" \
    "unzip -l" "unzip -l '$work/z$n.zip'" \
    "bsdtar -tf" "bsdtar -tf '$work/z$n.zip'"
  cut -d' ' -f1 "$work/runs0" | median >"$work/t$n"
  echo "  kestrel keeps $(awk -v p="$(cut -d' ' -f2 "$work/runs0" | median)" -v s="$startup" -v n="$n" \
    'BEGIN { printf "%.0f", (p - s) * 1024 / n }') bytes an entry above its start-up peak ($startup KiB)"
  rm -f "$work/z$n.zip"
done
for i in 1 2; do
  a=${sizes[$((i - 1))]} b=${sizes[$i]}
  echo "  kestrel's time grows $(awk -v x="$(cat "$work/t$a")" -v y="$(cat "$work/t$b")" \
    'BEGIN { if (x > 0) printf "%.2f", y / x; else print "n/a" }') times for $((b / a)) times the entries ($a to $b)"
done
