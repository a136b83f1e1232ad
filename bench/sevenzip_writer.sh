#!/usr/bin/env bash
# The 7z writer on a mixed tree (text, x86 programs, two files over 50,000,000 bytes), side by side
# with bsdtar --format 7zip (LZMA1, its defaults) and with xz at our settings (plain files: 64 KiB
# dictionary, nice 128; programs: x86 filter, 512 KiB or 12 MiB dictionary, nice 32; big files
# alone). Prints size, ratio, time and peak memory; checks that bsdtar extracts our archive.
# Usage: BUILD=build-bench bash bench/sevenzip_writer.sh   (bench/run sets BUILD)
set -euo pipefail
cd "$(dirname "$0")/.."
BUILD=${BUILD:-build-bench}
TOOL=$PWD/$BUILD/bench/sevenzip_compress_tool
[ -x "$TOOL" ] || { echo "build $TOOL first (bench/run)"; exit 1; }
WORK=$(mktemp -d)
trap 'rm -rf "$WORK"' EXIT
TREE=$WORK/tree
quick=${BENCH_QUICK:-0}
MB=${SEVENZIP_BENCH_MB:-$([ "$quick" = 1 ] && echo 8 || echo 200)}
BIG=${SEVENZIP_BENCH_BIG:-$([ "$quick" = 1 ] && echo 1000100 || echo 50000100)}
mkdir -p "$TREE/text" "$TREE/programs" "$TREE/big"

# Text: C headers. Programs: machine code of the system's binaries behind a PE header, so that the
# program-file rule takes them. Big: two files just over 50,000,000 bytes.
text_bytes=$((MB * 1048576 * 45 / 100))
(cd /usr/include && find . -type f -name '*.h' -printf '%s %p\n') | sort -k2 >"$WORK/headers"
awk -v limit="$text_bytes" '{ if (sum >= limit) exit; sum += $1; print $2 }' "$WORK/headers" >"$WORK/chosen"
tar -cf - -C /usr/include -T "$WORK/chosen" | tar -xf - -C "$TREE/text"
pe_header() { python3 -c 'import sys; h=bytearray(1024); h[0:2]=b"MZ"; h[60:64]=(128).to_bytes(4,"little"); h[128:132]=b"PE\0\0"; sys.stdout.buffer.write(h)'; }
prog_bytes=$((MB * 1048576 * 5 / 100))
n=0; sum=0
for f in $(find /usr/bin /usr/lib/x86_64-linux-gnu -maxdepth 1 -type f -size +100k 2>/dev/null | sort); do
  [ "$sum" -lt "$prog_bytes" ] || break
  n=$((n + 1)); { pe_header; cat "$f"; } >"$TREE/programs/prog$n.exe"; sum=$((sum + $(stat -c %s "$f")))
done
find /usr/lib /usr/bin -type f -size +100k 2>/dev/null | sort | xargs cat 2>/dev/null | head -c "$BIG" >"$TREE/big/big1.bin" || true
{ pe_header; find /usr/lib/x86_64-linux-gnu -type f -size +100k 2>/dev/null | sort -r | xargs cat 2>/dev/null; } | head -c "$((BIG + 100))" >"$TREE/big/big2.exe" || true
total=$(du -sb "$TREE" | cut -f1)
echo "tree: $total bytes, $(find "$TREE" -type f | wc -l) files"

measure() {  # prints "seconds peak-KiB"
  /usr/bin/time -f "%e %M" -o "$WORK/time" "$@" >/dev/null && cat "$WORK/time"
}
row() { printf '%-30s %12d %8.4f %8.2f %10d\n' "$1" "$2" "$(awk -v a="$2" -v b="$total" 'BEGIN{print a/b}')" "$3" "$4"; }
printf '%-30s %12s %8s %8s %10s\n' tool size ratio "t(s)" "mem(KiB)"

(cd "$TREE" && find . -type f | sort | sed "s|^\.|$TREE|") >"$WORK/list"
read -r t m < <(measure sh -c "'$TOOL' '$WORK/ours.7z' '$TREE' <'$WORK/list'")
row "kestrel 7z writer" "$(stat -c %s "$WORK/ours.7z")" "$t" "$m"
mkdir "$WORK/check"
bsdtar -xf "$WORK/ours.7z" -C "$WORK/check" && diff -r -q "$TREE" "$WORK/check" >/dev/null && echo "  bsdtar extracts it: identical" || { echo "  BAD: bsdtar extraction differs"; exit 1; }

read -r t m < <(measure sh -c "cd '$TREE' && bsdtar --format 7zip --options 7zip:compression=lzma1 -cf '$WORK/bsdtar.7z' .")
row "bsdtar --format 7zip (lzma1)" "$(stat -c %s "$WORK/bsdtar.7z")" "$t" "$m"

# xz at our settings, one stream per folder as our batches make them.
# The file lists go through files: thousands of paths do not fit in one argument.
find "$TREE/text" -type f -print0 | sort -z >"$WORK/plain.list"; find "$TREE/programs" -type f -print0 | sort -z >"$WORK/progs.list"
nprog=$(find "$TREE/programs" -type f | wc -l); files=$(find "$TREE" -type f | wc -l)
dictp=524288; [ "$files" -le 2 ] || dictp=12582912
xzsize=0; xztime=0; xzmem=0
add() { xzsize=$((xzsize + $(stat -c %s "$WORK/xz.out"))); xztime=$(awk -v a="$xztime" -v b="$1" 'BEGIN{print a+b}'); [ "$2" -le "$xzmem" ] || xzmem=$2; }
read -r t m < <(measure sh -c "xargs -0 cat <'$WORK/plain.list' | xz --format=raw --lzma1=dict=65536,lc=3,lp=0,pb=2,mode=normal,nice=128,mf=bt4,depth=80 >'$WORK/xz.out'"); add "$t" "$m"
read -r t m < <(measure sh -c "xargs -0 cat <'$WORK/progs.list' | xz --format=raw --x86 --lzma1=dict=$dictp,lc=3,lp=0,pb=2,mode=normal,nice=32,mf=bt4,depth=32 >'$WORK/xz.out'"); add "$t" "$m"
read -r t m < <(measure sh -c "xz --format=raw --lzma1=dict=65536,lc=3,lp=0,pb=2,mode=normal,nice=128,mf=bt4,depth=80 <'$TREE/big/big1.bin' >'$WORK/xz.out'"); add "$t" "$m"
read -r t m < <(measure sh -c "xz --format=raw --x86 --lzma1=dict=$dictp,lc=3,lp=0,pb=2,mode=normal,nice=32,mf=bt4,depth=32 <'$TREE/big/big2.exe' >'$WORK/xz.out'"); add "$t" "$m"
row "xz, same settings (4 streams)" "$xzsize" "$xztime" "$xzmem"
echo "  ($nprog program files)"
