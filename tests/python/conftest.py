"""What the Python tests share: the built package and miravel-measure, the corpus, and
miravel-measure's own CSV rows to compare against."""

import csv
import io
import os
import pathlib
import struct
import subprocess
import sys

import pytest

BUILD = pathlib.Path(os.environ.get("MIRAVEL_BUILD_DIR", pathlib.Path(__file__).parents[2] / "build" / "dev"))
PACKAGE_DIR = BUILD / "python"
MEASURE = pathlib.Path(os.environ.get("MIRAVEL_MEASURE", BUILD / "bin" / "miravel-measure"))
CORPUS = pathlib.Path(os.environ.get(
    "MIRAVEL_TESTDATA", pathlib.Path(__file__).parents[2] / ".." / "shared" / "testdata" / "images"))

# Worker processes of a Dask cluster import the package too: they find it through the environment.
if str(PACKAGE_DIR) not in os.environ.get("PYTHONPATH", "").split(os.pathsep):
    os.environ["PYTHONPATH"] = os.pathsep.join(p for p in (str(PACKAGE_DIR), os.environ.get("PYTHONPATH")) if p)
if str(PACKAGE_DIR) not in sys.path:
    sys.path.insert(0, str(PACKAGE_DIR))

MEASURE_COLUMNS = ["red", "green", "blue", "brightness", "contrast", "sharpness"]


def corpus_folders():
    if not CORPUS.is_dir():
        pytest.skip("no image corpus")
    return [str(CORPUS / name) for name in ("good", "questionable", "bad")]


def run_measure(args, fmt="csv", env=None, timeout=300):
    """miravel-measure's standard output for the arguments, as text (surrogate escapes for
    bytes that are not UTF-8)."""
    done = subprocess.run([str(MEASURE), "--format", fmt, "--no-progress", "--", *map(os.fsencode, args)],
                          capture_output=True, timeout=timeout, env=env)
    assert done.returncode in (0, 1), done.stderr.decode(errors="replace")
    return done.stdout.decode("utf-8", "surrogateescape")


def csv_rows(args):
    """miravel-measure --format csv for the arguments: its rows as dicts, in its order."""
    text = run_measure(args)
    reader = csv.DictReader(io.StringIO(text, newline=""))
    assert reader.fieldnames == ["path", "width", "height", *MEASURE_COLUMNS, "error"]
    return list(reader)


def bits(value):
    """A float's exact bits, so -0.0 and 0.0 (or two NaNs) never pass for each other."""
    return struct.pack("<d", value).hex()


def row_mismatch(row, record):
    """Why a measured CSV row and a record differ, or None."""
    expected = {"width": row["width"], "height": row["height"],
                **{name: bits(float(row[name])) for name in MEASURE_COLUMNS}}
    got = {"width": str(record.width), "height": str(record.height),
           **{name: bits(getattr(record, name)) for name in MEASURE_COLUMNS}}
    return None if expected == got else f"{row['path']}: {expected} != {got}"


def write_bmp(path, pixels):
    """A 24-bit BMP of a height x width x 3 RGB uint8 array, rows bottom-up, as the format has it."""
    import numpy

    height, width, _ = pixels.shape
    stride = (width * 3 + 3) & ~3
    rows = numpy.zeros((height, stride), numpy.uint8)
    rows[:, :width * 3] = pixels[::-1, :, ::-1].reshape(height, width * 3)
    image = rows.tobytes()
    header = struct.pack("<2sIHHI", b"BM", 54 + len(image), 0, 0, 54)
    info = struct.pack("<IiiHHIIiiII", 40, width, height, 1, 24, 0, len(image), 2835, 2835, 0, 0)
    pathlib.Path(path).write_bytes(header + info + image)


def write_bmp_with_alpha(path, pixels):
    """A 32-bit BMP (BITMAPV4HEADER, bit fields with an alpha mask) of a height x width x 4 RGBA
    uint8 array, rows bottom-up."""
    height, width, _ = pixels.shape
    image = pixels[::-1, :, [2, 1, 0, 3]].tobytes()
    header = struct.pack("<2sIHHI", b"BM", 14 + 108 + len(image), 0, 0, 14 + 108)
    info = struct.pack("<IiiHHIIiiII", 108, width, height, 1, 32, 3, len(image), 2835, 2835, 0, 0)
    masks = struct.pack("<IIII", 0x00FF0000, 0x0000FF00, 0x000000FF, 0xFF000000)
    colour_space = struct.pack("<I", 0x73524742) + bytes(36) + bytes(12)  # "sRGB", no end points, no gamma
    pathlib.Path(path).write_bytes(header + info + masks + colour_space + image)
