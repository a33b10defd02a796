"""What the report's tests share: pictures made with known pixels, the thumbnails' scaling
written from its definition, running miravel-measure, and reading a page back."""

import csv
import io
import os
import struct
import subprocess

import html5lib
import numpy

MEASURE = os.environ.get("MIRAVEL_MEASURE", "miravel-measure")
TESTDATA = os.environ.get("MIRAVEL_TESTDATA", "")
KEYS = ["red", "green", "blue", "brightness", "contrast", "sharpness"]


def write_bmp(path, rgb):
    """A 24-bit BMP file of a height x width x 3 uint8 array: its pixels are exactly these."""
    height, width, _ = rgb.shape
    stride = (width * 3 + 3) // 4 * 4
    rows = bytearray()
    for y in range(height - 1, -1, -1):
        row = rgb[y, :, ::-1].tobytes()
        rows += row + b"\0" * (stride - len(row))
    header = struct.pack("<2sIHHI", b"BM", 54 + len(rows), 0, 0, 54)
    info = struct.pack("<IiiHHIIiiII", 40, width, height, 1, 24, 0, len(rows), 2835, 2835, 0, 0)
    with open(path, "wb") as out:
        out.write(header + info + rows)


def photo(width, height, seed):
    """A photo-like picture: smooth shading with a little grain, its colours set by the seed."""
    random = numpy.random.default_rng(seed)
    y, x = numpy.mgrid[0:height, 0:width].astype(numpy.float64)
    base = random.uniform(20, 235, 3)
    slope = random.uniform(-60, 60, (2, 3))
    rgb = base + x[..., None] / width * slope[0] + y[..., None] / height * slope[1]
    rgb += random.normal(0, random.uniform(0, 12), (height, width, 3))
    return numpy.clip(rgb, 0, 255).astype(numpy.uint8)


def fitted_size(width, height, box=160):
    longer = max(width, height)
    if longer <= box:
        return width, height
    return (max(1, (width * box + longer // 2) // longer),
            max(1, (height * box + longer // 2) // longer))


def box_scaled(rgb, size):
    """The picture scaled as the thumbnails are: each thumbnail pixel the mean (half up) of the
    whole source pixels x in [X*W/w, (X+1)*W/w), y in [Y*H/h, (Y+1)*H/h)."""
    height, width, _ = rgb.shape
    w, h = size
    out = numpy.zeros((h, w, 3), numpy.uint8)
    for Y in range(h):
        for X in range(w):
            box = rgb[Y * height // h:(Y + 1) * height // h, X * width // w:(X + 1) * width // w]
            count = box.shape[0] * box.shape[1]
            total = box.reshape(-1, 3).astype(numpy.int64).sum(axis=0)
            out[Y, X] = (2 * total + count) // (2 * count)
    return out


def run(*args, check_status=None):
    """miravel-measure with these arguments (bytes or str): its status, output and errors."""
    done = subprocess.run([MEASURE, "--no-progress", *args], capture_output=True, timeout=300,
                          env={**os.environ, "LC_ALL": "C.UTF-8"})
    if check_status is not None:
        assert done.returncode == check_status, done.stderr.decode(errors="replace")
    return done


def csv_rows(output):
    return list(csv.DictReader(io.StringIO(output.decode("utf-8", errors="surrogateescape"),
                                           newline="")))


def parse_page(path, strict=True):
    """The page as an element tree (html5lib; strict: any parse error raises)."""
    parser = html5lib.HTMLParser(strict=strict, namespaceHTMLElements=False)
    with open(path, "rb") as page:
        return parser.parse(page)


def page_rows(tree):
    return tree.findall(".//table[@id='pictures']/tbody/tr")


def name_pieces(name):
    """A name in the pieces the page shows: (text, None) for valid UTF-8 text, (escape, title)
    for a control character (\\xNN for ASCII's, \\u00NN for U+0080-U+009F) and for a byte
    that is no UTF-8 (\\xNN)."""
    out = []
    at = 0
    while at < len(name):
        for length in (4, 3, 2, 1):
            try:
                text = name[at:at + length].decode("utf-8")
            except UnicodeDecodeError:
                continue
            if len(text) != 1:
                continue
            code = ord(text)
            if code < 0x20 or code == 0x7F:
                out.append(("\\x%02X" % code, "управляющий символ"))
            elif 0x80 <= code <= 0x9F:
                out.append(("\\u%04X" % code, "управляющий символ"))
            else:
                out.append((text, None))
            at += length
            break
        else:
            out.append(("\\x%02X" % name[at], "байт вне UTF-8"))
            at += 1
    return out


def shown_name(name):
    """A name as the page shows it (name_pieces joined)."""
    return "".join(text for text, _ in name_pieces(name))
