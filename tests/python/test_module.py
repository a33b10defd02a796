"""The module's entry points against miravel-measure: the same figures to the bit, the same
errors, and no window toolkit in the process."""

import os
import re
import subprocess
import sys

import numpy
import pytest

import miravel
from conftest import (CORPUS, PACKAGE_DIR, bits, corpus_folders, csv_rows, row_mismatch,
                      run_measure, write_bmp)


def error_parts(row):
    number, description = row["error"].split(" ", 1)
    return int(number), description


def test_corpus_files_and_contents_match_miravel_measure():
    mismatches = []
    for row in csv_rows(corpus_folders()):
        path = row["path"]
        with open(path, "rb") as file:
            contents = file.read()
        for name, call in (("measure", lambda: miravel.measure(path, threads=1)),
                           ("measure_bytes", lambda: miravel.measure_bytes(contents, threads=1)),
                           ("measure_bytes(memoryview)",
                            lambda: miravel.measure_bytes(memoryview(bytearray(contents)), threads=1))):
            try:
                record = call()
            except miravel.Error as error:
                if not row["error"] or (error.number, error.description) != error_parts(row):
                    mismatches.append(f"{name} {path}: {error!r} != {row['error']!r}")
                continue
            if row["error"]:
                mismatches.append(f"{name} {path}: measured, but miravel-measure says {row['error']!r}")
            elif (why := row_mismatch(row, record)):
                mismatches.append(f"{name} {why}")
    assert not mismatches, "\n".join(mismatches)


def noise(height, width, seed):
    return numpy.random.default_rng(seed).integers(0, 256, (height, width, 3), dtype=numpy.uint8)


# Pixels made by numpy, each also written as a 24-bit BMP for miravel-measure to load.
PICTURES = {
    "single pixel": lambda: numpy.array([[[200, 10, 30]]], numpy.uint8),
    "black above white": lambda: numpy.array([[[0, 0, 0]], [[255, 255, 255]]], numpy.uint8),
    "colour bars 3x2": lambda: numpy.array([[[255, 0, 0], [0, 255, 0], [0, 0, 255]],
                                            [[0, 0, 0], [255, 255, 255], [128, 64, 32]]], numpy.uint8),
    "gradient 257x3": lambda: numpy.dstack([numpy.tile(numpy.arange(257) % 256, (3, 1))] * 3).astype(numpy.uint8),
    "noise 37x101": lambda: noise(37, 101, 1),
    # Large enough for the analysis to spread over several threads.
    "noise 1030x1100": lambda: noise(1030, 1100, 2),
}


@pytest.fixture(scope="module")
def pictures(tmp_path_factory):
    folder = tmp_path_factory.mktemp("pixels")
    arrays = {}
    for index, (name, make) in enumerate(PICTURES.items()):
        arrays[name] = make()
        write_bmp(folder / f"{index:02}.bmp", arrays[name])
    rows = csv_rows([str(folder)])
    assert [row["error"] for row in rows] == [""] * len(PICTURES)
    return {name: (arrays[name], row) for name, row in zip(PICTURES, rows)}


@pytest.mark.parametrize("name", PICTURES)
def test_pixels_match_miravel_measure_on_the_same_picture(pictures, name):
    pixels, row = pictures[name]
    # The same pixels as a strided view: every other column of a wider array, channels reversed.
    wide = numpy.zeros((pixels.shape[0], pixels.shape[1] * 2, 3), numpy.uint8)
    wide[:, ::2] = pixels[..., ::-1]
    view = wide[:, ::2, ::-1]
    assert not view.flags.c_contiguous
    for array in (pixels, view, memoryview(pixels)):
        for threads in (1, 4):
            assert row_mismatch(row, miravel.measure_pixels(array, threads=threads)) is None


def test_record_is_an_immutable_tuple_of_numbers(pictures):
    record = miravel.measure_pixels(pictures["colour bars 3x2"][0])
    with pytest.raises(AttributeError):
        record.red = 0.0
    assert [type(value) for value in record] == [int, int] + [float] * 6


@pytest.mark.parametrize("array, complaint", [
    (numpy.zeros((4, 4), numpy.uint8), ValueError),
    (numpy.zeros((4, 4, 4), numpy.uint8), ValueError),
    (numpy.zeros((4, 4, 3), numpy.float32), ValueError),
    (numpy.zeros((4, 4, 3), numpy.uint16), ValueError),
    ("not a buffer", TypeError),
])
def test_pixels_of_the_wrong_shape_or_type_are_refused(array, complaint):
    with pytest.raises(complaint):
        miravel.measure_pixels(array)


def test_pixels_meet_the_loaders_limits():
    # Zero strides: a picture of 900 million pixels that takes no memory to describe.
    huge = numpy.lib.stride_tricks.as_strided(numpy.zeros(3, numpy.uint8), (30000, 30000, 3), (0, 0, 1))
    for array in (huge, numpy.zeros((0, 5, 3), numpy.uint8)):
        with pytest.raises(miravel.Error) as raised:
            miravel.measure_pixels(array)
        assert raised.value.number != 0 and raised.value.description


@pytest.mark.parametrize("threads", [0, -1, 1025, 1.5, True])
def test_thread_counts_outside_the_jobs_range_are_refused(pictures, threads):
    with pytest.raises(ValueError):
        miravel.measure_pixels(pictures["single pixel"][0], threads=threads)


def test_errors_carry_miravel_measures_number_and_description(tmp_path):
    (tmp_path / "text.jpg").write_bytes(b"not a picture at all\n")
    (tmp_path / "empty.gif").write_bytes(b"")
    (tmp_path / "truncated.bmp").write_bytes(b"BM\x00\x01")
    os.mkfifo(tmp_path / "fifo.jpg")
    cases = [str(tmp_path / name) for name in ("text.jpg", "empty.gif", "truncated.bmp", "fifo.jpg", "missing.jpg")]
    if os.geteuid() != 0:
        locked = tmp_path / "locked.bmp"
        write_bmp(locked, numpy.zeros((1, 1, 3), numpy.uint8))
        locked.chmod(0)
        cases.append(str(locked))
    rows = csv_rows(cases)
    assert [row["path"] for row in rows] == cases
    for row in rows:
        assert row["error"], row
        expected = error_parts(row)
        for path in (row["path"], os.fsencode(row["path"])):
            with pytest.raises(miravel.Error) as raised:
                miravel.measure(path)
            error = raised.value
            assert isinstance(error, OSError)
            assert (error.number, error.description, error.errno, error.strerror) == expected * 2
            assert error.filename == path
        if os.path.isfile(row["path"]) and os.access(row["path"], os.R_OK):
            with open(row["path"], "rb") as file:
                with pytest.raises(miravel.Error) as raised:
                    miravel.measure_bytes(file.read())
            assert (raised.value.number, raised.value.description) == expected


def test_result_text_is_the_programs_text(pictures):
    env = dict(os.environ, LC_ALL="C.UTF-8")
    folder = os.path.dirname(pictures["single pixel"][1]["path"])
    lines = run_measure([folder], fmt="text", env=env).splitlines()
    assert len(lines) == len(PICTURES)
    for (pixels, row), line in zip(pictures.values(), lines):
        record = miravel.measure_pixels(pixels)
        program_text = line.split(" - ", 1)[1]
        assert miravel.result_text(record, ".").replace("\r\n", " ") == program_text
        text = miravel.result_text(record)
        assert text.count("\r\n") == 1
        assert text.replace("\r\n", " ") == re.sub(r"(\d)\.(\d)", r"\1,\2", program_text)


def test_import_and_measuring_never_load_the_widgets():
    gif = next(iter(sorted(CORPUS.glob("good/*.gif"))), None) if CORPUS.is_dir() else None
    script = (
        "import miravel, miravel.dask, numpy\n"
        "miravel.measure_pixels(numpy.zeros((2, 2, 3), numpy.uint8))\n"
        f"gif = {str(gif)!r} if {gif is not None} else None\n"
        "if gif: miravel.measure(gif)\n"
        "print(open('/proc/self/maps').read())\n")
    done = subprocess.run([sys.executable, "-c", script], capture_output=True, text=True, timeout=120,
                          env=dict(os.environ, PYTHONPATH=str(PACKAGE_DIR)))
    assert done.returncode == 0, done.stderr
    maps = done.stdout
    assert "_miravel" in maps and "libQt6Core" in maps
    assert "libQt6Widgets" not in maps
