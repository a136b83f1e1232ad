# The one benchmark corpus: the same bytes on every run and every machine. Files of 64 B to 8 MiB
# (sizes spread evenly on a log scale), about half source-like text, a quarter program-like
# binaries and a quarter already-compressed data, in nested folders. Every file's bytes are drawn
# afresh, so no compressor finds one file's content again in another.
# Usage: corpus.py FOLDER MIB [MAX_FILE_BYTES [FILES]]   (stops at MIB or at FILES files; prints
# "files bytes")
import math, os, random, sys

root, mib = sys.argv[1], float(sys.argv[2])
max_size = int(sys.argv[3]) if len(sys.argv) > 3 else 8 << 20
total = int(mib * (1 << 20))
max_files = int(sys.argv[4]) if len(sys.argv) > 4 else 1 << 62
rng = random.Random(46)

# Source text: lines built from identifiers, keywords and numbers, indented like code.
idents = ["".join(rng.choice("abcdefghijklmnopqrstuvwxyz_") for _ in range(rng.randint(2, 14))) for _ in range(3000)]
keywords = ["if", "for", "return", "while", "const", "int", "static", "void", "struct", "else", "break", "size_t"]
templates = [
    "{i}{a} = {b}({c}, {n});\n", "{i}if ({a} != {b}) {{\n", "{i}}}\n", "{i}return {a} + {n};\n",
    "{i}// {a} {b} {c} {k} {a}\n", "{i}{k} {a} {b}[{n}];\n", "{i}for ({k} {a} = 0; {a} < {b}; ++{a}) {{\n",
    "{i}{a}->{b} = {c}.{a};\n", "\n", "{i}{k} {a}({k} {b}, {k}* {c});\n", "{i}case {n}: {a}({b}); break;\n",
]
lines = []
for _ in range(40000):
    lines.append(rng.choice(templates).format(
        i="  " * rng.choice([0, 1, 1, 2, 2, 3, 4]), a=rng.choice(idents), b=rng.choice(idents),
        c=rng.choice(idents), k=rng.choice(keywords), n=rng.randint(0, 4096)).encode())

# Program code: instruction-like snippets (prefixes, opcodes, small and 32-bit operands),
# runs of zero padding and string tables.
snippets = []
for _ in range(6000):
    kind = rng.random()
    if kind < 0.55:
        s = bytes([rng.choice([0x48, 0x49, 0x4c, 0x8b, 0x89, 0x83, 0x0f, 0x31, 0x85, 0xff, 0xc3, 0x55, 0x5d, 0x41])
                   for _ in range(rng.randint(1, 3))]) + rng.randbytes(rng.randint(0, 2))
    elif kind < 0.75:
        s = bytes([0xe8]) + rng.randbytes(2) + bytes([0, 0]) if rng.random() < 0.5 else \
            bytes([0x48, 0x8d, 0x05]) + rng.randbytes(4)
    elif kind < 0.9:
        s = rng.choice(idents).encode() + b"\0"
    else:
        s = b"\0" * rng.randint(1, 24)
    snippets.append(s)


def text(size):
    out = bytearray()
    while len(out) < size:
        out += b"".join(rng.choices(lines, k=4096))
    return bytes(out[:size])


def program(size):
    out = bytearray()
    while len(out) < size:
        out += b"".join(rng.choices(snippets, k=8192))
    return bytes(out[:size])


def packed(size):
    return rng.randbytes(size)


kinds = [(text, "c", 0.5), (program, "so", 0.25), (packed, "jpg", 0.25)]
lo, hi = math.log(64), math.log(max(64, max_size))
done = files = 0
while done < total and files < max_files:
    size = min(int(math.exp(rng.uniform(lo, hi))), total - done)
    size = max(size, 1)
    r, acc = rng.random(), 0.0
    for make, ext, share in kinds:
        acc += share
        if r < acc:
            break
    folder = os.path.join(root, "d%02d" % (files % 16), "s%d" % (files % 5))
    os.makedirs(folder, exist_ok=True)
    with open(os.path.join(folder, "f%05d.%s" % (files, ext)), "wb") as f:
        f.write(make(size))
    done += size
    files += 1
print(files, done)
