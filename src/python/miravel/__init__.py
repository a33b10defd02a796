"""Miravel's measures of a picture from Python: the same loading and the same arithmetic as
miravel-measure, bit for bit.

    >>> import miravel
    >>> record = miravel.measure("photo.jpg")
    >>> record.brightness
    >>> print(miravel.result_text(record))

Every function releases the interpreter lock while it decodes and measures, so Python threads
measure pictures side by side; ``threads=`` spreads one picture over several threads as
``miravel-measure --jobs`` does for a single file (None: one per processor). Batches over many
files and machines: :func:`miravel.dask.measure`.
"""

import errno as _errno
import operator
import os
import sys
from typing import NamedTuple

from . import _miravel

__all__ = ["Error", "NotFoundError", "NotAFolderError", "NoPermissionError", "IsAFolderError",
           "MemoryLimitError", "NotAPictureError", "Record", "measure", "measure_bytes",
           "measure_pixels", "report", "result_text"]
# The package's version, as its metadata and the Debian package give it; miravel-measure
# --version shows the same release as "1.02".
__version__ = _miravel.package_version


class Error(OSError):
    """A picture that was not measured: ``number`` is the program's error number and
    ``description`` its Russian description, as miravel-measure reports them; ``filename`` is
    the path, when there is one. ``strerror`` is the description too; ``errno`` is the system's
    error number of the same cause (None where there is none). Where Python has a class of its own for the
    cause, the error is also of that class (its subclasses below): 53 missing file
    FileNotFoundError, 76 a path through a file NotADirectoryError, 70 permission denied
    PermissionError, 75 a folder IsADirectoryError, 7 too large for the memory MemoryError,
    481 not a picture or damaged ValueError. 75 for anything else that is not a regular file
    (a FIFO, a device), 57 a read failure and 52 a name too long are an Error alone."""

    _errno = None

    def __init__(self, number, description, filename=None):
        system_error = self._errno if self._errno is not None else _SYSTEM_ERRORS.get(number)
        if filename is None:
            super().__init__(system_error, description)
        else:
            super().__init__(system_error, description, filename)
        self.number = number

    @property
    def description(self):
        return self.strerror

    def __str__(self):
        text = f"{self.number} {self.strerror}"
        return text if self.filename is None else f"{text}: {self.filename!r}"

    def __reduce__(self):
        return type(self), (self.number, self.strerror, self.filename)


class NotFoundError(Error, FileNotFoundError):
    """53: there is no file of that name."""
    _errno = _errno.ENOENT


class NotAFolderError(Error, NotADirectoryError):
    """76: a part of the path before its last name is a file, not a folder."""
    _errno = _errno.ENOTDIR


class NoPermissionError(Error, PermissionError):
    """70: the file may not be read."""
    _errno = _errno.EACCES


class IsAFolderError(Error, IsADirectoryError):
    """75 for a folder: a picture is a file."""
    _errno = _errno.EISDIR


class MemoryLimitError(Error, MemoryError):
    """7: the picture needs more memory than there is for it."""
    _errno = _errno.ENOMEM


class NotAPictureError(Error, ValueError):
    """481: the contents are no picture the program reads, or a damaged one."""


_ERRORS = {53: NotFoundError, 76: NotAFolderError, 70: NoPermissionError, 7: MemoryLimitError,
           481: NotAPictureError}
# The system's errors of the same causes, where Python has no class of its own for them.
_SYSTEM_ERRORS = {57: _errno.EIO, 52: _errno.ENAMETOOLONG}


def _error(number, description, filename):
    error_class = _ERRORS.get(number, Error)
    if number == 75 and filename is not None and os.path.isdir(filename):
        error_class = IsAFolderError
    return error_class(number, description, filename)


class Record(NamedTuple):
    """The measures of one picture: its size in pixels and six percentages of full scale."""

    width: int
    height: int
    red: float
    green: float
    blue: float
    brightness: float
    contrast: float
    sharpness: float


_THREADS = "threads must be between 1 and 1024 (or None for one per processor)"


def _threads(threads):
    if threads is None:
        return 0
    # A truth value is no count, numpy's included.
    if isinstance(threads, bool) or (type(threads).__module__ == "numpy" and type(threads).__name__ == "bool_"):
        raise ValueError(_THREADS)
    try:
        count = operator.index(threads)
    except TypeError:
        raise ValueError(_THREADS) from None
    if not 1 <= count <= 1024:
        raise ValueError(_THREADS)
    return count


def _record(outcome, filename=None):
    if outcome[8] != 0:
        raise _error(outcome[8], outcome[9], filename)
    return Record._make(outcome[:8])


def _file_contents(file):
    """What a binary file object reads from where it stands to its end."""
    contents = file.read()
    if not isinstance(contents, (bytes, bytearray, memoryview)):
        raise TypeError(f"a file opened in binary mode is needed, not one that reads {type(contents).__name__}")
    return contents


def _is_buffer(data):
    """Whether the contents are a buffer, read in place whole (an mmap, say, which reads as a
    file too)."""
    try:
        memoryview(data).release()
    except TypeError:
        return False
    return True


def _file_name(file):
    name = getattr(file, "name", None)
    return name if isinstance(name, (str, bytes)) else None


_MEMORY_LIMIT = "memory_limit must be a positive number of bytes (or None for no limit of its own)"


def _memory_limit(memory_limit):
    if memory_limit is None:
        return 0
    if isinstance(memory_limit, bool):
        raise ValueError(_MEMORY_LIMIT)
    try:
        limit = operator.index(memory_limit)
    except TypeError:
        raise ValueError(_MEMORY_LIMIT) from None
    if limit < 1:
        raise ValueError(_MEMORY_LIMIT)
    return min(limit, 2**63 - 1)


def _measured(outcome, filename, thumbnail):
    record = _record(outcome, filename)
    return (record, outcome[10]) if thumbnail else record


def measure(path, *, threads=None, memory_limit=None, thumbnail=False):
    """Loads and measures the picture file at ``path`` (str, bytes or path-like), or the rest
    of a binary file object (anything with ``read()``: an open file, io.BytesIO...).
    ``memory_limit``: the most its loading may take, in bytes, beside the machine's own limits
    (a picture that needs more raises MemoryLimitError, 7). ``thumbnail=True``: returns
    ``(record, jpeg)``, ``jpeg`` the bytes of the picture's thumbnail for :func:`report` (a JPEG
    file fitted to 160 x 160, made from the pixels measured)."""
    limit = _memory_limit(memory_limit)
    thumbnail = bool(thumbnail)
    if hasattr(path, "read"):
        return _measured(_miravel.measure_bytes(_file_contents(path), _threads(threads), limit, thumbnail),
                         _file_name(path), thumbnail)
    return _measured(_miravel.measure_path(os.fsencode(path), 0, _threads(threads), limit, thumbnail),
                     path, thumbnail)


def measure_bytes(data, *, threads=None, memory_limit=None, thumbnail=False):
    """Measures a picture file's contents: bytes or any contiguous buffer (read in place), or
    the rest of a binary file object; ``memory_limit`` and ``thumbnail`` as for
    :func:`measure`."""
    limit = _memory_limit(memory_limit)
    thumbnail = bool(thumbnail)
    if hasattr(data, "read") and not _is_buffer(data):
        return _measured(_miravel.measure_bytes(_file_contents(data), _threads(threads), limit, thumbnail),
                         _file_name(data), thumbnail)
    return _measured(_miravel.measure_bytes(data, _threads(threads), limit, thumbnail), None, thumbnail)


# Pillow's modes the loader's rules apply to, and the layout their bytes have; the other modes
# are first converted (to RGBA where they carry transparency).
_PIL_LAYOUTS = {"L": "L", "LA": "LA", "La": "La", "RGB": "RGB", "RGBA": "RGBA", "RGBa": "RGBa",
                "RGBX": "RGBX", "CMYK": "CMYK"}
_PIL_CONVERSIONS = {"1": "L", "PA": "RGBA"}


# Pillow's modes of 16-bit grey: I;16 and its byte orders, and I as Pillow opens a 16-bit grey
# PNG (a PNG's I is never anything else) or TIFF.
_PIL_GREY16 = ("I;16", "I;16L", "I;16B", "I;16N")


def _is_grey16(image):
    if image.mode in _PIL_GREY16:
        return True
    if image.mode != "I":
        return False
    if image.format == "PNG":
        return True
    bits = getattr(image, "tag_v2", {}).get(258) if image.format == "TIFF" else None
    return bits in (16, (16,))


def _grey16_to_8(image):
    """A 16-bit grey image as the loader draws one read from a file: each value v as
    round(v / 257), Qt's 8 bits for it (Pillow's own conversion would clip to 255)."""
    try:
        import numpy
    except ImportError:
        values = [min(max(int(v), 0), 65535) for v in image.getdata()]
        return bytes((v * 2 + 257) // 514 for v in values)
    values = numpy.clip(numpy.asarray(image).astype(numpy.int64), 0, 65535)
    return ((values * 2 + 257) // 514).astype(numpy.uint8).tobytes()


def _measure_pil(image, threads, limit):
    mode = image.mode
    if _is_grey16(image):
        width, height = image.size
        return _miravel.measure_packed(_grey16_to_8(image), width, height, "L", threads, limit)
    if mode not in _PIL_LAYOUTS:
        if mode == "P":
            # A palette with an alpha, or one transparent index (as in a GIF), makes RGBA.
            transparent = "transparency" in image.info or image.palette.mode == "RGBA"
            target = "RGBA" if transparent else "RGB"
        else:
            target = _PIL_CONVERSIONS.get(mode, "RGB")
        image = image.convert(target)
        mode = image.mode
    width, height = image.size
    return _miravel.measure_packed(image.tobytes(), width, height, _PIL_LAYOUTS[mode], threads, limit)


def _is_pil_image(pixels):
    image_module = sys.modules.get("PIL.Image")
    return image_module is not None and isinstance(pixels, image_module.Image)


def measure_pixels(pixels, *, channels="RGB", threads=None, memory_limit=None):
    """Measures pixels read in place: a PIL image (any mode), or an array (numpy's, or any
    object with the buffer protocol, strided views included) of uint8, height x width (grey),
    height x width x 3 (colour) or height x width x 4 (colour and alpha). ``channels`` is the
    colours' order in an array: "RGB" or "BGR" (OpenCV's). Transparent pixels are drawn over
    white, as the loader draws them in a file. ``memory_limit`` as for :func:`measure`: here
    the picture the analysis reads, 4 bytes a pixel, and the loader's margin."""
    if channels not in ("RGB", "BGR"):
        raise ValueError('channels must be "RGB" or "BGR"')
    count = _threads(threads)
    limit = _memory_limit(memory_limit)
    if _is_pil_image(pixels):
        if channels != "RGB":
            raise ValueError('a PIL image has its channels in RGB order: channels must be "RGB"')
        return _record(_measure_pil(pixels, count, limit))
    return _record(_miravel.measure_pixels(pixels, channels, count, limit))


def result_text(record, decimal=","):
    """The program's two-line result text (lines joined by CR LF), numbers as "0.00" with
    ``decimal`` as the decimal separator."""
    return _miravel.result_text(record.red, record.green, record.blue, record.brightness,
                                record.contrast, record.sharpness, decimal)


_NO_FIGURES = (0, 0, 0.0, 0.0, 0.0, 0.0, 0.0, 0.0)


def _frame_rows(frame):
    """The report's rows of a frame with miravel.dask.measure's columns."""
    thumbnails = "thumbnail" in frame.columns
    for row in frame.itertuples(index=False):
        name = os.fsencode(row.path)
        if isinstance(row.error, str) and row.error:
            number, _, description = row.error.partition(" ")
            yield (name, *_NO_FIGURES, int(number), description, b"")
            continue
        thumbnail = row.thumbnail if thumbnails else None
        yield (name, int(row.width), int(row.height), float(row.red), float(row.green),
               float(row.blue), float(row.brightness), float(row.contrast), float(row.sharpness),
               0, "", bytes(thumbnail) if isinstance(thumbnail, (bytes, bytearray, memoryview)) else b"")


def _report_rows(rows):
    if hasattr(rows, "npartitions") and hasattr(rows, "partitions"):
        # A Dask frame: one partition at a time, so only one is ever here.
        for index in range(rows.npartitions):
            yield from _frame_rows(rows.partitions[index].compute())
        return
    if hasattr(rows, "itertuples") and hasattr(rows, "columns"):
        yield from _frame_rows(rows)
        return
    for item in rows:
        name, result = item
        thumbnail = b""
        if isinstance(result, tuple) and not isinstance(result, Record) and len(result) == 2:
            result, thumbnail = result
        if isinstance(result, Record):
            yield (os.fsencode(name), *result, 0, "", bytes(thumbnail or b""))
        elif isinstance(result, Error):
            yield (os.fsencode(name), *_NO_FIGURES, result.number, result.description, b"")
        else:
            raise TypeError("report rows are (path, Record), (path, (Record, thumbnail)) or (path, miravel.Error), "
                            f"not (path, {type(result).__name__})")


def report(rows, path, *, decimal=","):
    """Writes the page miravel-measure --report writes, for ``rows``, to ``path`` (for more
    than 100 pictures the thumbnails go into the folder PATH_files beside it, PATH without its
    ending). ``rows``, in the page's order: a frame of :func:`miravel.dask.measure`'s results
    (Dask, read one partition at a time, or pandas; the thumbnails from its "thumbnail" column,
    ``thumbnails=True``), or pairs ``(path, result)``, ``result`` a Record, the ``(Record,
    jpeg)`` of ``measure(..., thumbnail=True)``, or the :class:`Error` of a file that failed.
    ``decimal``: the numbers' decimal separator. Raises Error when the page cannot be written."""
    target = os.fsencode(path)
    try:
        writer = _miravel.Report(target, decimal)
    except OSError as error:
        # The native side raises the program's number and description.
        raise _error(error.args[0], error.args[1], path) from None
    for row in _report_rows(rows):
        writer.add(*row)
    try:
        writer.finish(target)
    except OSError as error:
        raise _error(error.args[0], error.args[1], path) from None
