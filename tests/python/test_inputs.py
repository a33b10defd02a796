"""What Python programs hand measure_pixels, measure and measure_bytes: PIL images in their
modes, grey, colour and RGBA arrays in RGB or BGR order, OpenCV's pictures, file objects and
thread counts of any integer type. Each picture is also saved as a file, and the pixels must
measure as miravel-measure measures that file."""

import io
import mmap
import os
import sys
import threading
import time

import numpy
import pytest

import miravel
from conftest import CORPUS, csv_rows, row_mismatch, write_bmp, write_bmp_with_alpha

Image = pytest.importorskip("PIL.Image")


def noise(shape, seed):
    return numpy.random.default_rng(seed).integers(0, 256, shape, dtype=numpy.uint8)


def half_transparent(height, width, seed):
    """Colours under every alpha from 0 to 255: the pixels whose mixing with the white
    background rounds either way."""
    rgba = noise((height, width, 4), seed)
    rgba[..., 3] = numpy.arange(height * width).reshape(height, width) % 256
    return rgba


# Each case: how the picture is saved for miravel-measure, and the PIL images that hold the same
# picture (made in memory, and read back from the file by Pillow).
def saved_rgb(path):
    pixels = noise((23, 37, 3), 1)
    write_bmp(path, pixels)
    return {"RGB": Image.fromarray(pixels, "RGB"), "RGBX": Image.fromarray(pixels, "RGB").convert("RGBX")}


def saved_grey(path):
    grey = noise((19, 41), 2)
    Image.fromarray(grey, "L").save(path, "BMP")
    return {"L": Image.fromarray(grey, "L")}


def saved_bilevel(path):
    bits = noise((17, 29), 3) > 127
    image = Image.fromarray(bits)
    image.save(path, "BMP")
    return {"1": image}


def saved_palette(path):
    image = Image.fromarray(noise((21, 33), 4) % 16, "P")
    image.putpalette(noise(16 * 3, 5).tolist())
    image.save(path, "BMP")
    return {"P": image}


def saved_transparent_index(path):
    # A GIF's transparent index shows the white background.
    image = Image.fromarray(noise((15, 26), 6) % 8, "P")
    image.putpalette(noise(8 * 3, 7).tolist())
    image.info["transparency"] = 3
    image.save(path, "GIF", transparency=3)
    return {"P": image}


def saved_rgba(path):
    rgba = half_transparent(16, 32, 8)
    write_bmp_with_alpha(path, rgba)
    return {"RGBA": Image.fromarray(rgba, "RGBA"), "RGBa": Image.fromarray(rgba, "RGBA").convert("RGBa")}


def saved_grey_alpha(path):
    rgba = half_transparent(16, 32, 9)
    rgba[..., 1] = rgba[..., 2] = rgba[..., 0]
    write_bmp_with_alpha(path, rgba)
    return {"LA": Image.fromarray(rgba[..., [0, 3]], "LA"), "La": Image.fromarray(rgba[..., [0, 3]], "LA").convert("La")}


def saved_inks(path):
    # A CMYK JPEG as Pillow writes it (Adobe's inverted inks); read back, Pillow gives the inks.
    image = Image.frombytes("CMYK", (24, 16), noise((16, 24, 4), 10).tobytes())
    image.save(path, "JPEG", quality=95)
    return {}


def saved_grey16(path):
    # 16 bits of grey: a PNG (named .gif: the loader tells it by its contents), which Pillow
    # reads back as I; its own conversion to 8 bits would clip every value above 255.
    pixels = numpy.random.default_rng(11).integers(0, 65536, (19, 29), dtype=numpy.uint16)
    Image.fromarray(pixels).save(path, "PNG")
    return {"I;16": Image.fromarray(pixels), "I;16B": Image.fromarray(pixels.astype(">u2")),
            "I;16L": Image.fromarray(pixels.astype("<u2")).convert("I").convert("I;16L")}


SAVED = {
    "rgb": ("bmp", saved_rgb),
    "grey": ("bmp", saved_grey),
    "bilevel": ("bmp", saved_bilevel),
    "palette": ("bmp", saved_palette),
    "transparent index": ("gif", saved_transparent_index),
    "rgba": ("bmp", saved_rgba),
    "grey and alpha": ("bmp", saved_grey_alpha),
    "inks": ("jpg", saved_inks),
    "grey of 16 bits": ("gif", saved_grey16),
}


@pytest.fixture(scope="module")
def saved(tmp_path_factory):
    folder = tmp_path_factory.mktemp("inputs")
    cases = {}
    for index, (name, (suffix, save)) in enumerate(SAVED.items()):
        path = folder / f"{index:02}.{suffix}"
        cases[name] = (path, save(path))
    rows = {row["path"]: row for row in csv_rows([str(folder)])}
    assert all(not row["error"] for row in rows.values()), rows
    return {name: (path, images, rows[str(path)]) for name, (path, images) in cases.items()}


@pytest.mark.parametrize("name", SAVED)
def test_pil_images_measure_as_their_files(saved, name):
    path, images, row = saved[name]
    mismatches = []
    with Image.open(path) as read_back:
        read_back.load()
        candidates = {**{f"{mode} in memory": image for mode, image in images.items()},
                      f"{read_back.mode} read by Pillow": read_back}
        for label, image in candidates.items():
            for threads in (1, 3):
                if (why := row_mismatch(row, miravel.measure_pixels(image, threads=threads))):
                    mismatches.append(f"{label}: {why}")
    assert not mismatches, "\n".join(mismatches)


def test_pil_images_of_corpus_cmyk_jpegs_measure_as_their_files():
    files = sorted(CORPUS.glob("*/*cmyk*.jp*g")) if CORPUS.is_dir() else []
    if not files:
        pytest.skip("no CMYK JPEG in the corpus")
    rows = csv_rows([str(path) for path in files])
    for path, row in zip(files, rows):
        with Image.open(path) as image:
            assert image.mode == "CMYK", path
            assert row_mismatch(row, miravel.measure_pixels(image)) is None


def array_forms(name, image):
    """The same picture as arrays in each order and shape measure_pixels takes."""
    pixels = numpy.asarray(image)
    if pixels.ndim == 2:
        return {"grey": (pixels, "RGB"), "grey, one channel": (pixels[..., None], "RGB"),
                "grey, BGR said": (pixels, "BGR")}
    bgr = numpy.ascontiguousarray(pixels[..., [2, 1, 0, *range(3, pixels.shape[2])]])
    forms = {"RGB order": (pixels, "RGB"), "BGR order": (bgr, "BGR")}
    if pixels.shape[2] == 3:
        # Every other column of a wider array, its channels read backwards.
        wide = numpy.zeros((pixels.shape[0], pixels.shape[1] * 2, 3), numpy.uint8)
        wide[:, ::2] = pixels
        forms["BGR order, strided view"] = (wide[:, ::2, ::-1], "BGR")
    return forms


@pytest.mark.parametrize("name", ["rgb", "grey", "rgba"])
def test_arrays_measure_as_their_files(saved, name):
    path, images, row = saved[name]
    image = next(iter(images.values()))
    for label, (array, channels) in array_forms(name, image).items():
        assert row_mismatch(row, miravel.measure_pixels(array, channels=channels)) is None, label


def test_opencv_pictures_measure_as_their_files_in_bgr_order(saved):
    cv2 = pytest.importorskip("cv2")
    files = [saved["rgb"][0], saved["palette"][0]]
    if CORPUS.is_dir():
        files += sorted((CORPUS / "good").glob("pal8*.bmp"))
    rows = {row["path"]: row for row in csv_rows([str(path) for path in files])}
    for path in files:
        pixels = cv2.imread(str(path), cv2.IMREAD_COLOR)
        assert pixels is not None, path
        row = rows[str(path)]
        assert row_mismatch(row, miravel.measure_pixels(pixels, channels="BGR")) is None
        # The default order reads OpenCV's blue as red: unless the picture is grey, it differs.
        if not numpy.array_equal(pixels[..., 0], pixels[..., 2]):
            assert row_mismatch(row, miravel.measure_pixels(pixels)) is not None


@pytest.mark.parametrize("pixels, channels, complaint", [
    (numpy.zeros((4, 4, 2), numpy.uint8), "RGB", ValueError),
    (numpy.zeros((4, 4, 5), numpy.uint8), "RGB", ValueError),
    (numpy.zeros(4, numpy.uint8), "RGB", ValueError),
    (numpy.zeros((2, 4, 4, 3), numpy.uint8), "RGB", ValueError),
    (numpy.zeros((4, 4, 3), numpy.uint8), "RGBA", ValueError),
    (numpy.zeros((4, 4, 3), numpy.uint8), "rgb", ValueError),
    (numpy.zeros((4, 4, 3), numpy.uint8), None, ValueError),
    ("a PIL image in BGR order", "BGR", ValueError),
])
def test_shapes_and_orders_it_does_not_read_are_refused(pixels, channels, complaint):
    if isinstance(pixels, str):
        pixels = Image.new("RGB", (4, 4))
    with pytest.raises(complaint):
        miravel.measure_pixels(pixels, channels=channels)


class Count:
    """An integer type of the caller's own: anything with __index__."""

    def __init__(self, value):
        self.value = value

    def __index__(self):
        return self.value


@pytest.mark.parametrize("threads", [numpy.int64(2), numpy.uint8(3), Count(4), 1, 1024])
def test_thread_counts_of_any_integer_type(saved, threads):
    path, images, row = saved["rgb"]
    assert row_mismatch(row, miravel.measure_pixels(images["RGB"], threads=threads)) is None
    assert row_mismatch(row, miravel.measure(path, threads=threads)) is None


@pytest.mark.parametrize("threads", [numpy.int64(0), Count(1025), numpy.float64(2.0), "2", numpy.bool_(True)])
def test_thread_counts_that_are_no_count_are_refused(saved, threads):
    with pytest.raises(ValueError):
        miravel.measure_pixels(saved["rgb"][1]["RGB"], threads=threads)


def test_binary_file_objects_are_read_from_where_they_stand(saved):
    path, _, row = saved["rgb"]
    data = path.read_bytes()
    with open(path, "rb") as file:
        assert row_mismatch(row, miravel.measure(file)) is None
    with open(path, "rb", buffering=0) as file:
        assert row_mismatch(row, miravel.measure_bytes(file)) is None
    assert row_mismatch(row, miravel.measure_bytes(io.BytesIO(data))) is None
    assert row_mismatch(row, miravel.measure(io.BufferedReader(io.BytesIO(data)))) is None
    prefixed = io.BytesIO(b"junk" + data)
    prefixed.seek(4)
    assert row_mismatch(row, miravel.measure(prefixed)) is None


def test_a_buffer_that_reads_as_a_file_too_is_measured_whole_in_place(saved):
    path, _, row = saved["rgb"]
    with open(path, "rb") as file, mmap.mmap(file.fileno(), 0, access=mmap.ACCESS_READ) as mapped:
        mapped.seek(100)
        assert row_mismatch(row, miravel.measure_bytes(mapped)) is None
        assert mapped.tell() == 100


def test_file_objects_that_fail_raise_as_their_files_do(saved, tmp_path):
    path = saved["rgb"][0]
    with open(path, "r", encoding="latin-1") as text, pytest.raises(TypeError):
        miravel.measure(text)
    damaged = tmp_path / "damaged.bmp"
    damaged.write_bytes(path.read_bytes()[:40])
    with open(damaged, "rb") as file, pytest.raises(miravel.NotAPictureError) as raised:
        miravel.measure(file)
    # The file object's name is the error's file name.
    assert raised.value.filename == str(damaged) and raised.value.number == 481
    with pytest.raises(miravel.NotAPictureError) as raised:
        miravel.measure_bytes(io.BytesIO(b"not a picture"))
    assert raised.value.filename is None


@pytest.mark.parametrize("memory_limit, measured", [(32_000_000, False), (200_000_000, True), (None, True)])
def test_memory_limit_bounds_the_picture_pixels_make(memory_limit, measured):
    # 3000 x 3000 pixels: 9 MB of grey, 36 MB as the picture the analysis reads.
    grey = numpy.full((3000, 3000), 77, numpy.uint8)
    for pixels in (grey, Image.fromarray(grey, "L")):
        if measured:
            assert miravel.measure_pixels(pixels, memory_limit=memory_limit).width == 3000
        else:
            with pytest.raises(miravel.MemoryLimitError) as raised:
                miravel.measure_pixels(pixels, memory_limit=memory_limit, threads=2)
            assert raised.value.number == 7


def test_other_python_threads_run_while_pictures_are_measured(saved, tmp_path):
    # 2000 x 1500 pixels of noise: each call takes a while to measure on one thread.
    pixels = noise((1500, 2000, 3), 11)
    path = tmp_path / "noise.bmp"
    write_bmp(path, pixels)
    contents = path.read_bytes()
    calls = {
        "measure": lambda: miravel.measure(path, threads=1),
        "measure_bytes": lambda: miravel.measure_bytes(contents, threads=1),
        "measure_pixels, array": lambda: miravel.measure_pixels(pixels, threads=1),
        "measure_pixels, BGR view": lambda: miravel.measure_pixels(pixels[..., ::-1], channels="BGR", threads=1),
        "measure_pixels, PIL image": lambda: miravel.measure_pixels(Image.fromarray(pixels), threads=1),
    }
    ticks = [0]
    stop = threading.Event()

    def tick():
        while not stop.is_set():
            ticks[0] += 1
            time.sleep(0.0002)  # gives the lock back at once, whoever waits for it

    # The running thread keeps the interpreter lock until it blocks or a call lets it go: the
    # other thread ticks only while a call has released it.
    interval = sys.getswitchinterval()
    sys.setswitchinterval(30)
    ticker = threading.Thread(target=tick)
    ticker.start()
    try:
        silent = []
        for name, call in calls.items():
            for _ in range(5):
                before = ticks[0]
                call()
                if ticks[0] > before:
                    break
            else:
                silent.append(name)
    finally:
        stop.set()
        sys.setswitchinterval(interval)
        ticker.join()
    assert not silent, f"no other thread ran while these measured: {silent}"
