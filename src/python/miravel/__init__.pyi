import os
from typing import Any, ClassVar, Iterable, Literal, NamedTuple, Protocol, SupportsIndex, overload

import numpy
import numpy.typing
from _typeshed import ReadableBuffer

__all__ = ["Error", "NotFoundError", "NotAFolderError", "NoPermissionError", "IsAFolderError",
           "MemoryLimitError", "NotAPictureError", "Record", "measure", "measure_bytes",
           "measure_pixels", "report", "result_text"]
__version__: str

_Path = str | bytes | os.PathLike[str] | os.PathLike[bytes]

class Error(OSError):
    number: int
    _errno: ClassVar[int | None]
    def __init__(self, number: int, description: str, filename: _Path | None = None) -> None: ...
    @property
    def description(self) -> str: ...

class NotFoundError(Error, FileNotFoundError): ...
class NotAFolderError(Error, NotADirectoryError): ...
class NoPermissionError(Error, PermissionError): ...
class IsAFolderError(Error, IsADirectoryError): ...
class MemoryLimitError(Error, MemoryError): ...
class NotAPictureError(Error, ValueError): ...

class Record(NamedTuple):
    width: int
    height: int
    red: float
    green: float
    blue: float
    brightness: float
    contrast: float
    sharpness: float

class _Binary_File(Protocol):
    """An object that reads bytes: a file opened in binary mode, io.BytesIO..."""
    def read(self) -> bytes: ...

class _Pil_Image(Protocol):
    """A PIL image (PIL.Image.Image), of any mode."""
    @property
    def mode(self) -> str: ...
    @property
    def size(self) -> tuple[int, int]: ...
    def tobytes(self, encoder_name: str = ..., *args: Any) -> bytes: ...

_Pixels = numpy.typing.NDArray[numpy.uint8] | _Pil_Image | ReadableBuffer

@overload
def measure(path: _Path | _Binary_File, *, threads: SupportsIndex | None = None,
            memory_limit: SupportsIndex | None = None, thumbnail: Literal[False] = False) -> Record: ...
@overload
def measure(path: _Path | _Binary_File, *, threads: SupportsIndex | None = None,
            memory_limit: SupportsIndex | None = None, thumbnail: Literal[True]) -> tuple[Record, bytes]: ...
@overload
def measure_bytes(data: ReadableBuffer | _Binary_File, *, threads: SupportsIndex | None = None,
                  memory_limit: SupportsIndex | None = None, thumbnail: Literal[False] = False) -> Record: ...
@overload
def measure_bytes(data: ReadableBuffer | _Binary_File, *, threads: SupportsIndex | None = None,
                  memory_limit: SupportsIndex | None = None, thumbnail: Literal[True]) -> tuple[Record, bytes]: ...
def measure_pixels(pixels: _Pixels, *, channels: Literal["RGB", "BGR"] = "RGB",
                   threads: SupportsIndex | None = None,
                   memory_limit: SupportsIndex | None = None) -> Record: ...
def result_text(record: Record, decimal: str = ",") -> str: ...
def report(rows: Iterable[tuple[_Path, Record | tuple[Record, bytes] | Error]] | Any, path: _Path, *,
           decimal: str = ",") -> None: ...
