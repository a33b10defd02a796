"""The module's entry points against miravel-measure: the same figures to the bit, the same
errors, and no window toolkit in the process."""

import errno
import os
import pickle
import re
import shutil
import subprocess
import sys
import tempfile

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
    (numpy.zeros((4, 4, 2), numpy.uint8), ValueError),
    (numpy.zeros((4, 4, 5), numpy.uint8), ValueError),
    (numpy.zeros((4, 4, 3), numpy.float32), ValueError),
    (numpy.zeros((4, 4, 3), numpy.uint16), ValueError),
    (numpy.zeros((4, 4), numpy.int8), ValueError),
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


# Python's own classes for the causes of an error; an error is of the one its cause has, or none.
PYTHON_CLASSES = (FileNotFoundError, NotADirectoryError, PermissionError, IsADirectoryError,
                  MemoryError, ValueError)

# name -> how to make it in the folder, the class Python has for the cause (or None), the errno.
ERROR_CASES = {
    "text.jpg": (lambda p: p.write_bytes(b"not a picture at all\n"), ValueError, None),
    "empty.gif": (lambda p: p.write_bytes(b""), ValueError, None),
    "truncated.bmp": (lambda p: p.write_bytes(b"BM\x00\x01"), ValueError, None),
    "missing.jpg": (lambda p: None, FileNotFoundError, errno.ENOENT),
    "folder.jpg": (lambda p: p.mkdir(), IsADirectoryError, errno.EISDIR),
    "fifo.jpg": (lambda p: os.mkfifo(p), None, None),
    "text.jpg/inside.jpg": (lambda p: None, NotADirectoryError, errno.ENOTDIR),
    "n" * 300 + ".jpg": (lambda p: None, None, errno.ENAMETOOLONG),
}


def python_class_of(error):
    matching = [cls for cls in PYTHON_CLASSES if isinstance(error, cls)]
    assert len(matching) <= 1, (error, matching)
    return matching[0] if matching else None


def test_errors_are_pythons_classes_with_miravel_measures_number_and_description(tmp_path):
    for name, (make, _, _) in ERROR_CASES.items():
        make(tmp_path / name)
    # miravel-measure measures a folder's pictures; a folder given as a picture is 75.
    files = [str(tmp_path / name) for name in ERROR_CASES if name != "folder.jpg"]
    rows = csv_rows(files)
    assert [row["path"] for row in rows] == files
    rows.append({"path": str(tmp_path / "folder.jpg"),
                 "error": f"75 {miravel._miravel.error_description(75)}"})
    by_path = {row["path"]: row for row in rows}
    for name, (_, python_class, system_errno) in ERROR_CASES.items():
        row = by_path[str(tmp_path / name)]
        assert row["error"], row
        expected = error_parts(row)
        for path in (row["path"], os.fsencode(row["path"])):
            with pytest.raises(miravel.Error) as raised:
                miravel.measure(path)
            error = raised.value
            assert isinstance(error, OSError)
            assert (error.number, error.description, error.strerror) == (*expected, expected[1]), name
            assert (python_class_of(error), error.errno) == (python_class, system_errno), name
            assert error.filename == path
            assert str(error) == f"{row['error']}: {path!r}"
            # As Dask's workers send it back: the same class and fields.
            copy = pickle.loads(pickle.dumps(error))
            assert (type(copy), copy.number, copy.description, copy.errno, copy.filename) == \
                   (type(error), error.number, error.description, error.errno, error.filename)
        if os.path.isfile(row["path"]):
            with open(row["path"], "rb") as file:
                with pytest.raises(miravel.Error) as raised:
                    miravel.measure_bytes(file.read())
            assert (raised.value.number, raised.value.description) == expected
            assert raised.value.filename is None


def test_a_file_that_may_not_be_read_is_a_permission_error():
    script = ("import miravel, sys\n"
              "try:\n    miravel.measure(sys.argv[1])\n"
              "except PermissionError as error:\n"
              "    print(isinstance(error, miravel.Error), error.number, error.errno, error.filename == sys.argv[1])\n")
    folder = tempfile.mkdtemp()
    try:
        os.chmod(folder, 0o755)
        locked = os.path.join(folder, "locked.bmp")
        write_bmp(locked, numpy.zeros((1, 1, 3), numpy.uint8))
        os.chmod(locked, 0)
        # root reads any file: the check runs as nobody.
        user = {"user": 65534} if os.geteuid() == 0 else {}
        done = subprocess.run([sys.executable, "-c", script, locked], capture_output=True, text=True,
                              timeout=60, env=dict(os.environ, PYTHONPATH=str(PACKAGE_DIR)), **user)
        assert done.returncode == 0, done.stderr
        assert done.stdout.split() == ["True", "70", str(errno.EACCES), "True"]
    finally:
        shutil.rmtree(folder)


def test_loader_limits_and_memory_are_their_classes():
    huge = numpy.lib.stride_tricks.as_strided(numpy.zeros(3, numpy.uint8), (30000, 30000, 3), (0, 0, 1))
    with pytest.raises(MemoryError) as raised:
        miravel.measure_pixels(huge)
    assert (type(raised.value), raised.value.number, raised.value.errno) == (miravel.MemoryLimitError, 7, errno.ENOMEM)
    with pytest.raises(ValueError) as raised:
        miravel.measure_pixels(numpy.zeros((0, 5, 3), numpy.uint8))
    assert (type(raised.value), raised.value.number) == (miravel.NotAPictureError, 481)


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
