#!/usr/bin/env bash
# Makes the small seed archives of fuzz/corpus/ with the oracle tools and our fixture generators.
# Run once when a format joins; inputs that once broke a reader are added beside the seeds.
set -euo pipefail
cd "$(dirname "$0")/.."
out=fuzz/corpus
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
src=$tmp/src
mkdir -p "$src/sub/deeper"
printf 'hello, seed\n' >"$src/a.txt"
python3 -c "import sys; sys.stdout.write(''.join('line %04d of the seed text\n' % i for i in range(300)))" >"$src/sub/b.txt"
head -c 700 /dev/zero | tr '\0' 'z' >"$src/sub/deeper/c.dat"
touch -d '2021-06-15 10:20:30' "$src/a.txt" "$src/sub/b.txt" "$src/sub/deeper/c.dat"
seed() { mkdir -p "$out/$1"; cp "$2" "$out/$1/$3"; }

(cd "$src" && zip -qr "$tmp/d.zip" . && zip -q0r "$tmp/s.zip" . && zip -qr -P password "$tmp/e.zip" a.txt)
seed zip "$tmp/d.zip" deflate.zip; seed zip "$tmp/s.zip" stored.zip; seed zip "$tmp/e.zip" encrypted.zip
/usr/bin/python3 tests/fixtures/zip_kinds.py "$tmp/kinds"
for k in bzip2 links zip64 descriptors descriptors-traditional aes aes-bzip2 methods; do seed zip "$tmp/kinds/$k.zip" "$k.zip"; done
tar -C "$src" --format=gnu -cf "$tmp/g.tar" . && tar -C "$src" --format=pax -cf "$tmp/p.tar" .
seed tar "$tmp/g.tar" gnu.tar; seed tar "$tmp/p.tar" pax.tar
gzip -9c "$tmp/g.tar" >"$tmp/g.tgz" && seed tgz "$tmp/g.tgz" gnu.tgz
gzip -9c "$src/sub/b.txt" >"$tmp/b.gz" && seed gz "$tmp/b.gz" b.gz
bzip2 -9c "$tmp/g.tar" >"$tmp/g.tar.bz2" && seed bz2 "$tmp/g.tar.bz2" gnu.tar.bz2
compress -c "$tmp/g.tar" >"$tmp/g.tar.Z" && seed tarZ "$tmp/g.tar.Z" gnu.tar.Z
compress -c "$src/sub/b.txt" >"$tmp/b.Z" && seed Z "$tmp/b.Z" b.Z
(cd "$src" && find . -print | cpio -o -H newc --quiet >"$tmp/n.cpio") && seed rpm "$tmp/n.cpio" newc.cpio
bsdtar --format 7zip -cf "$tmp/l.7z" -C "$src" . && seed 7z "$tmp/l.7z" lzma.7z
for f in ppmd.7z bcj2-lzma.7z aes-header.7z; do seed 7z "../shared/fixtures/7z/$f" "$f"; done
for f in rar4-basic.rar rar5-compressed.rar rar5-encrypted-data.rar rar5-encrypted-headers.rar rar3-encrypted-headers.rar; do seed rar "../shared/fixtures/rar/$f" "$f"; done
(cd "$src" && gcab -cz "$tmp/m.cab" a.txt sub/b.txt && gcab -c "$tmp/n.cab" a.txt) 
seed cab "$tmp/m.cab" mszip.cab; seed cab "$tmp/n.cab" stored.cab
(cd "$src" && jlha -ao5q "$tmp/h5.lzh" a.txt sub/b.txt >/dev/null 2>&1 && jlha -ao6q "$tmp/h6.lzh" sub/b.txt >/dev/null 2>&1) || true
[ -f "$tmp/h5.lzh" ] && seed lzh "$tmp/h5.lzh" lh5.lzh
[ -f "$tmp/h6.lzh" ] && seed lzh "$tmp/h6.lzh" lh6.lzh
(cd "$src" && arj a -y "$tmp/a.arj" a.txt sub/b.txt >/dev/null) && seed arj "$tmp/a.arj" m1.arj
printf '[{"name":"A.TXT","data":"%s"},{"name":"B.TXT","data":"%s","method":1}]' "$src/a.txt" "$src/sub/b.txt" >"$tmp/z.json"
python3 tests/fixtures/make_zoo.py "$tmp/z.zoo" "$tmp/z.json" && seed zoo "$tmp/z.zoo" lzd.zoo
python3 tests/fixtures/alz_gen.py tree "$src" "$tmp/m.alz" --method mix >/dev/null && seed alz "$tmp/m.alz" mix.alz
genisoimage -quiet -no-pad -J -R -o "$tmp/j.iso" "$src" && seed iso "$tmp/j.iso" joliet.iso
python3 tests/fixtures/iso_wrap.py nrg "$tmp/j.iso" "$tmp/n.nrg" && seed nrg "$tmp/n.nrg" image.nrg
python3 tests/fixtures/iso_wrap.py lcd "$tmp/j.iso" "$tmp/l.lcd" && seed lcd "$tmp/l.lcd" image.lcd
echo "seeds in $out:"; du -sh "$out"/*
