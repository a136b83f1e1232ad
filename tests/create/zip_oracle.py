#!/usr/bin/env python3
"""Reads a zip with the standard library, for the writer tests: one line per entry with the
stored name bytes (hex), the general-purpose flags, the DOS date and time, the size and the data
(hex), or '!' and the reader's complaint, separated by tabs."""
import sys
import zipfile

path = sys.argv[1]
pwd = sys.argv[2].encode() if len(sys.argv) > 2 else None
with zipfile.ZipFile(path) as z:
    for info in z.infolist():
        raw = info.orig_filename.encode("utf-8" if info.flag_bits & 0x800 else "cp437")
        try:
            data = z.read(info, pwd=pwd if info.flag_bits & 1 else None).hex()
        except Exception as e:  # a wrong or missing password, bad data
            data = "!" + type(e).__name__
        date = "%04d-%02d-%02d %02d:%02d:%02d" % info.date_time
        print("\t".join([raw.hex(), str(info.flag_bits), date, str(info.file_size), data]))
