"""Writes the GIF seeds of the picture-loading fuzz target into fuzz/seeds/gif: one small file
for each kind of GIF the loader treats on its own (interlaced, local palette, transparent index,
frame smaller than or partly outside the screen, a huge screen, data cut short or wrong).

    python3 fuzz/seeds/make_gif_seeds.py
"""

import os
import random
import struct

HERE = os.path.join(os.path.dirname(os.path.abspath(__file__)), "gif")


def lzw(indices, min_size, end=True):
    """LSB-first LZW codes as a GIF encoder writes them, clearing the table when it is full."""
    clear = 1 << min_size
    nxt = clear + 2
    table = {}
    out, acc, count = bytearray(), 0, 0

    def put(code):
        nonlocal acc, count
        width = min(max((nxt - 1).bit_length(), min_size + 1), 12)
        acc |= code << count
        count += width
        while count >= 8:
            out.append(acc & 0xFF)
            acc >>= 8
            count -= 8

    put(clear)
    current = None
    for index in indices:
        if current is None:
            current = index
            continue
        if (current, index) in table:
            current = table[(current, index)]
            continue
        put(current)
        if nxt < 4096:
            table[(current, index)] = nxt
            nxt += 1
        else:
            put(clear)
            table.clear()
            nxt = clear + 2
        current = index
    if current is not None:
        put(current)
        nxt = min(nxt + 1, 4096)
    if end:
        put(clear + 1)
    if count:
        out.append(acc & 0xFF)
    return bytes(out)


def palette(colours, seed):
    rnd = random.Random(seed)
    return bytes(rnd.randrange(256) for _ in range(3 * colours))


def blocks(data):
    out = bytearray()
    for at in range(0, len(data), 255):
        chunk = data[at:at + 255]
        out += bytes([len(chunk)]) + chunk
    return bytes(out) + b"\0"


def interlace(rows):
    order = list(range(0, len(rows), 8)) + list(range(4, len(rows), 8)) + \
        list(range(2, len(rows), 4)) + list(range(1, len(rows), 2))
    return [rows[y] for y in order]


def gif(screen, frame, bits=3, local=False, interlaced=False, transparent=None, cut=0, seed=1,
        end=True):
    sw, sh = screen
    left, top, w, h = frame
    rnd = random.Random(seed)
    rows = [[rnd.randrange(1 << bits) for _ in range(w)] for _ in range(h)]
    if interlaced:
        rows = interlace(rows)
    indices = [i for row in rows for i in row]
    flags = 0 if local else 0x80 | (bits - 1)
    out = b"GIF89a" + struct.pack("<HHBBB", sw, sh, flags, 0, 0)
    if not local:
        out += palette(1 << bits, seed)
    if transparent is not None:
        out += b"\x21\xF9\x04\x01\0\0" + bytes([transparent]) + b"\0"
    image_flags = (0x80 | (bits - 1) if local else 0) | (0x40 if interlaced else 0)
    out += b"," + struct.pack("<HHHHB", left, top, w, h, image_flags)
    if local:
        out += palette(1 << bits, seed + 1)
    min_size = max(2, bits)
    out += bytes([min_size]) + blocks(lzw(indices, min_size, end)) + b";"
    return out[:len(out) - cut] if cut else out


SEEDS = {
    "plain.gif": gif((16, 12), (0, 0, 16, 12)),
    "interlaced.gif": gif((9, 19), (0, 0, 9, 19), interlaced=True),
    "local-palette.gif": gif((12, 8), (0, 0, 12, 8), bits=5, local=True),
    "transparent-index.gif": gif((10, 10), (0, 0, 10, 10), transparent=3),
    "small-frame.gif": gif((20, 15), (4, 3, 7, 5), interlaced=True, transparent=1),
    "frame-partly-outside.gif": gif((10, 6), (6, 2, 7, 9)),
    "huge-screen.gif": gif((16383, 16383), (0, 0, 1, 1), bits=1),
    "cut-inside-pixels.gif": gif((32, 32), (0, 0, 32, 32), bits=8, cut=60),
    "no-end-code.gif": gif((8, 8), (0, 0, 8, 8), end=False, cut=2),
    "two-colours.gif": gif((300, 40), (0, 0, 300, 40), bits=1, seed=7),
}


def main():
    os.makedirs(HERE, exist_ok=True)
    for name, data in SEEDS.items():
        with open(os.path.join(HERE, name), "wb") as f:
            f.write(data)


if __name__ == "__main__":
    main()
