# The 500 MiB mixed tree of the create benchmarks, the same bytes on every run: 200 MiB of text,
# 150 MiB of binary-like data (skewed bytes, partly compressible) and 150 MiB that no compressor
# shrinks, in files of 16 KiB to 8 MiB. Usage: mixed_tree.py FOLDER
import os, random, sys
root = sys.argv[1]
rng = random.Random(20240601)
words = ["".join(rng.choice("abcdefghijklmnopqrstuvwxyz") for _ in range(rng.randint(2, 10))) for _ in range(5000)]
lines = []
while sum(map(len, lines)) < 4 << 20:
    lines.append(" ".join(rng.choice(words) for _ in range(rng.randint(3, 14))) + "\n")
text_pool = "".join(lines).encode()
# Most byte values of a program are zero, small or 0xFF.
skew = bytes(0 if i < 110 else (i - 110) % 16 if i < 190 else 0xFF if i < 210 else i for i in range(256))
bin_pool = rng.randbytes(4 << 20).translate(skew)

def write(path, size, pool=None):
    full = os.path.join(root, path)
    os.makedirs(os.path.dirname(full), exist_ok=True)
    with open(full, "wb") as f:
        left = size
        while left:
            if pool is None:
                piece = rng.randbytes(min(left, 1 << 20))
            else:
                start = rng.randrange(len(pool))
                piece = (pool[start:] + pool[:start])[:min(left, 1 << 20)]
            f.write(piece)
            left -= len(piece)

def fill(folder, ext, total, pool):
    n = 0
    while total > 0:
        size = min(total, rng.choice([16 << 10, 200 << 10, 1 << 20, 3 << 20, 8 << 20]))
        write("%s/d%02d/f%04d.%s" % (folder, n % 7, n, ext), size, pool)
        total -= size
        n += 1

fill("docs", "txt", 200 << 20, text_pool)
fill("bin", "so", 150 << 20, bin_pool)
fill("media", "jpg", 150 << 20, None)
