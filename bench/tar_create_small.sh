#!/usr/bin/env bash
# Packs a tree of many small files into a tgz and a tar.bz2 with kdrive, beside tar -czf, tar
# through pigz and tar through lbzip2 (every core), in turns; prints the medians, CPU, peak memory
# and kestrel's ratios, and checks kestrel's archives once by unpacking them with tar.
# TAR_SMALL_FILES (a list; default 50,000 and 200,000) files of TAR_SMALL_MIN to TAR_SMALL_MAX
# bytes (default 100 to 8,000) of text-like content, in folders of 500.
set -euo pipefail
source "$(dirname "$0")/common.inc"

echo "load before: $(cut -d' ' -f1-3 /proc/loadavg), $(nproc) cores"
for files in ${TAR_SMALL_FILES:-$(pick "50000 200000" 2000)}; do
rm -rf "$work/tree"
python3 - "$work/tree" "$files" "${TAR_SMALL_MIN:-100}" "${TAR_SMALL_MAX:-8000}" <<'PY'
import os, random, sys
root, count, low, high = sys.argv[1], int(sys.argv[2]), int(sys.argv[3]), int(sys.argv[4])
rng = random.Random(70)
words = ["".join(rng.choice("abcdefghijklmnopqrstuvwxyz") for _ in range(rng.randint(2, 10))) for _ in range(2000)]
for i in range(count):
    folder = os.path.join(root, "d%03d" % (i // 500))
    if i % 500 == 0:
        os.makedirs(folder, exist_ok=True)
    size = rng.randint(low, high)
    text = []
    n = 0
    while n < size:
        w = rng.choice(words)
        text.append(w)
        n += len(w) + 1
    with open(os.path.join(folder, "f%05d.txt" % i), "w") as f:
        f.write(" ".join(text)[:size])
PY
tree_mib=$(du -sm --apparent-size "$work/tree" | cut -f1)
for kind in tgz tbz; do
  if [ $kind = tgz ]; then
    ext=tgz
    side_by_side "tgz create, $files files (${tree_mib} MiB)" \
      kestrel "'$KDRIVE' create \"\$out/a.$ext\" '$work' '$work/tree' --type $kind" \
      "tar -czf" "tar -C '$work' -czf \"\$out/a.$ext\" tree" \
      "tar -I pigz -cf" "tar -C '$work' -I pigz -cf \"\$out/a.$ext\" tree"
  else
    ext=tar.bz2
    side_by_side "tar.bz2 create, $files files (${tree_mib} MiB)" \
      kestrel "'$KDRIVE' create \"\$out/a.$ext\" '$work' '$work/tree' --type $kind" \
      "tar -I lbzip2 -cf" "tar -C '$work' -I lbzip2 -cf \"\$out/a.$ext\" tree"
  fi
  mkdir "$work/back"
  if tar -C "$work/back" -xf "$work/out0/a.$ext" && diff -r "$work/tree" "$work/back/tree" >/dev/null; then
    echo "  kestrel's archive unpacks with tar to the same tree"
  else
    echo "  KESTREL'S ARCHIVE DOES NOT UNPACK TO THE SAME TREE"
    exit 1
  fi
  echo "  sizes: kestrel $(( $(stat -c %s "$work/out0/a.$ext") >> 10 )) KiB, peer $(( $(stat -c %s "$work/out1/a.$ext") >> 10 )) KiB"
  rm -rf "$work"/out* "$work/back"
done
done
echo "load after: $(cut -d' ' -f1-3 /proc/loadavg)"
