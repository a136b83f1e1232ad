#!/usr/bin/env bash
# A self-extractor of 1,000 small files in one solid 7z folder (our writer), plain and 7zAES: the
# stub's run (sfx_bench run, the code behind its window) beside one decode of the folder and
# bsdtar -xf of the same archive (bsdtar cannot decrypt, so the encrypted one has no peer).
# Target: about the time of one decode of the folder.
set -euo pipefail
source "$(dirname "$0")/common.inc"
SFXB=$PWD/$BUILD/bench/sfx_bench
STUB=$PWD/$BUILD/Kestrel/Kestrel.sfx
files=$(pick 1000 100)
corpus "$work/src" 64 16384 "$files"
(cd "$work/src" && find . -type f | sort | sed "s|^\.|$work/src|") >"$work/list"
"$PWD/$BUILD/bench/sevenzip_compress_tool" "$work/plain.7z" "$work/src" <"$work/list"
"$PWD/$BUILD/bench/sevenzip_compress_tool" "$work/enc.7z" "$work/src" "bench pw" <"$work/list"
cat "$STUB" "$work/plain.7z" >"$work/plain.exe"
cat "$STUB" "$work/enc.7z" >"$work/enc.exe"
echo "  $(wc -l <"$work/list") files, $(du -sk "$work/src" | cut -f1) KiB; $("$SFXB" decode "$work/plain.exe")"
side_by_side "self-extractor, $files files, one solid LZMA folder" \
  kestrel "'$SFXB' run '$work/plain.exe' \"\$out\"" \
  "bsdtar -xf" "bsdtar -xf '$work/plain.7z' -C \"\$out\"" \
  "one decode" "'$SFXB' decode '$work/plain.exe'"
same_output 0 1
diff -rq "$work/src" "$work/out0" >/dev/null || { echo "  OUTPUT DIFFERS FROM THE SOURCE"; exit 1; }
side_by_side "self-extractor, $files files, one solid LZMA folder, 7zAES" \
  kestrel "'$SFXB' run '$work/enc.exe' \"\$out\" 'bench pw'" \
  "one decode" "'$SFXB' decode '$work/enc.exe' 'bench pw'"
diff -rq "$work/src" "$work/out0" >/dev/null || { echo "  OUTPUT DIFFERS FROM THE SOURCE"; exit 1; }
