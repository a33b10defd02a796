"""Writes a photo-like GIF that uses what real GIFs use: a 255-colour dithered palette stored as
the frame's local palette (no global one), an interlaced frame smaller than the screen and
placed inside it, and a transparent index covering a band of the frame.

The transparent index's colour and the uncovered screen are white, so every reader that draws
transparent pixels over white (or, like Pillow, shows the index's own colour) sees one picture.

    make_gif.py OUT SCREEN_WIDTH SCREEN_HEIGHT [SEED]
"""

import struct
import sys

from PIL import Image

from make_photo import photo_like

TRANSPARENT = 255
BORDER = 4  # uncovered screen pixels on each side of the frame


def blocks(data, at):
    """The end of the sub-block chain starting at `at`."""
    while data[at]:
        at += data[at] + 1
    return at + 1


def relocate(gif, screen_w, screen_h):
    """Moves the global palette into the first frame and places the frame inside a larger
    screen."""
    flags = gif[10]
    assert flags & 0x80, "Pillow writes a global palette"
    table = 3 * (2 << (flags & 7))
    palette = gif[13:13 + table]
    head = bytearray(gif[:13])
    struct.pack_into("<HH", head, 6, screen_w, screen_h)
    head[10] = flags & 0x70  # no global palette; keep the colour resolution
    head[11] = 0  # background index: unused by readers that follow the transparent rule
    out = bytearray(head)
    at = 13 + table
    while True:
        kind = gif[at]
        if kind == 0x21:
            end = blocks(gif, at + 2)
            out += gif[at:end]
            at = end
        elif kind == 0x2C:
            desc = bytearray(gif[at:at + 10])
            struct.pack_into("<HH", desc, 1, BORDER, BORDER)
            desc[9] = 0x80 | 0x40 | (flags & 7)  # local palette, interlaced
            out += desc + palette
            end = blocks(gif, at + 11)
            out += gif[at + 10:end] + b";"
            return bytes(out)
        else:
            raise ValueError("unexpected block %#x" % kind)


def main():
    path, screen_w, screen_h = sys.argv[1], int(sys.argv[2]), int(sys.argv[3])
    seed = int(sys.argv[4]) if len(sys.argv) > 4 else 0
    w, h = screen_w - 2 * BORDER, screen_h - 2 * BORDER
    frame = photo_like(w, h, seed).quantize(255, dither=Image.Dither.FLOYDSTEINBERG)
    palette = frame.getpalette()[:3 * 255] + [255, 255, 255]
    frame.putpalette(palette)
    # A band of transparent pixels across the frame: about 1 % of it.
    frame.paste(TRANSPARENT, (0, h // 2, w, h // 2 + h // 100))
    tmp = path + ".pil"
    frame.save(tmp, "GIF", transparency=TRANSPARENT, interlace=True, optimize=False)
    with open(tmp, "rb") as f:
        gif = f.read()
    with open(path, "wb") as f:
        f.write(relocate(gif, screen_w, screen_h))
    import os
    os.remove(tmp)


if __name__ == "__main__":
    main()
