#!/usr/bin/python3
# Oracle: decodes each .lzma file (13-byte header form) with the lzma module and compares it with
# the original. Arguments: pairs of (encoded file, original file). Prints one line per failure.
import lzma
import sys

args = sys.argv[1:]
bad = 0
for encoded, original in zip(args[0::2], args[1::2]):
    with open(encoded, "rb") as f:
        data = f.read()
    with open(original, "rb") as f:
        want = f.read()
    try:
        dec = lzma.LZMADecompressor(format=lzma.FORMAT_ALONE)
        got = dec.decompress(data)
        if not dec.eof:
            raise ValueError("stream did not end")
        if dec.unused_data:
            raise ValueError("%d bytes after the end" % len(dec.unused_data))
    except Exception as e:  # noqa: BLE001 - report every failure the same way
        print("FAIL %s: %s" % (encoded, e))
        bad += 1
        continue
    if got != want:
        first = next((i for i in range(min(len(got), len(want))) if got[i] != want[i]), min(len(got), len(want)))
        print("FAIL %s: %d bytes decoded, %d expected, first difference at %d" % (encoded, len(got), len(want), first))
        bad += 1
print("checked %d, failed %d" % (len(args) // 2, bad))
sys.exit(1 if bad else 0)
