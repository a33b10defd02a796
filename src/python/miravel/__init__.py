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

import os
from typing import NamedTuple

from . import _miravel

__all__ = ["Error", "Record", "measure", "measure_bytes", "measure_pixels", "result_text"]
__version__ = _miravel.version


class Error(OSError):
    """A picture that was not measured. ``errno`` (also ``number``) is the program's error
    number and ``strerror`` (also ``description``) its Russian description, as miravel-measure
    reports them: 53 missing file, 75 not a regular file, 70 permission denied, 57 read failure,
    481 not a picture or damaged, 7 too large for the memory available. ``filename`` is the
    path, when there is one."""

    @property
    def number(self):
        return self.errno

    @property
    def description(self):
        return self.strerror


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


def _threads(threads):
    if threads is None:
        return 0
    if isinstance(threads, bool) or not isinstance(threads, int) or threads < 1:
        raise ValueError("threads must be between 1 and 1024 (or None for one per processor)")
    return threads


def _record(outcome, filename=None):
    if outcome[8] != 0:
        if filename is None:
            raise Error(outcome[8], outcome[9])
        raise Error(outcome[8], outcome[9], filename)
    return Record._make(outcome[:8])


def measure(path, *, threads=None):
    """Loads and measures the picture file at ``path`` (str, bytes or path-like)."""
    return _record(_miravel.measure_path(os.fsencode(path), 0, _threads(threads)), path)


def measure_bytes(data, *, threads=None):
    """Measures a picture file's contents (bytes or any contiguous buffer), read in place."""
    return _record(_miravel.measure_bytes(data, _threads(threads)))


def measure_pixels(array, *, threads=None):
    """Measures pixels: a height x width x 3 array of uint8 in RGB order (a numpy array or any
    object with the buffer protocol, strided views included), read in place."""
    return _record(_miravel.measure_pixels(array, _threads(threads)))


def result_text(record, decimal=","):
    """The program's two-line result text (lines joined by CR LF), numbers as "0.00" with
    ``decimal`` as the decimal separator."""
    return _miravel.result_text(record.red, record.green, record.blue, record.brightness,
                                record.contrast, record.sharpness, decimal)
