"""Every public name of miravel and miravel.dask, used as a program would: mypy --strict passes."""

import io
import pathlib

import numpy
import numpy.typing
from PIL import Image  # type: ignore[import]

import miravel
import miravel.dask


def figures(record: miravel.Record) -> list[float]:
    width: int = record.width
    height: int = record.height
    return [float(width * height), record.red, record.green, record.blue, record.brightness,
            record.contrast, record.sharpness]


def measured(path: str) -> list[miravel.Record]:
    pixels: numpy.typing.NDArray[numpy.uint8] = numpy.zeros((4, 4, 3), numpy.uint8)
    with open(path, "rb") as file:
        contents = file.read()
        file.seek(0)
        from_file = miravel.measure(file, threads=2)
    return [
        miravel.measure(path), miravel.measure(pathlib.Path(path), threads=numpy.int64(2)),
        miravel.measure(path.encode(), threads=None), from_file,
        miravel.measure_bytes(contents), miravel.measure_bytes(memoryview(contents)),
        miravel.measure_bytes(bytearray(contents)), miravel.measure_bytes(io.BytesIO(contents)),
        miravel.measure_pixels(pixels), miravel.measure_pixels(pixels[..., ::-1], channels="BGR"),
        miravel.measure_pixels(numpy.zeros((4, 4), numpy.uint8), threads=1),
        miravel.measure_pixels(Image.new("RGBA", (4, 4))),
    ]


def described(path: str) -> str:
    try:
        return miravel.result_text(miravel.measure(path), decimal=".")
    except miravel.NotFoundError as error:
        return f"{error.filename!r} {error.errno}"
    except (miravel.NotAFolderError, miravel.NoPermissionError, miravel.IsAFolderError,
            miravel.MemoryLimitError, miravel.NotAPictureError) as error:
        return f"{error.number} {error.description}"
    except miravel.Error as error:
        number: int = error.number
        description: str = error.description
        return f"{number} {description} {error.strerror}"


def batch(paths: list[str]) -> str:
    frame = miravel.dask.measure(paths, client=None, partition_size=8, threads=1)
    columns: list[str] = miravel.dask.COLUMNS
    spelt: str = miravel.dask.csv_number(0.5)
    written = io.BytesIO()
    frame.compute().to_csv(written, **miravel.dask.CSV_OPTIONS)
    text = written.getvalue().decode("utf-8", "surrogateescape")
    return " ".join([miravel.__version__, spelt, *columns, text])


def reported(paths: list[str], page: str) -> bytes:
    record, jpeg = miravel.measure(paths[0], thumbnail=True)
    from_bytes: tuple[miravel.Record, bytes] = miravel.measure_bytes(b"", thumbnail=True)
    plain: miravel.Record = miravel.measure(paths[0], thumbnail=False)
    miravel.report([(paths[0], (record, jpeg)), (paths[1], plain), (paths[2], miravel.Error(53, "x"))], page)
    miravel.report(miravel.dask.measure(paths, lazy=True, thumbnails=True), page, decimal=".")
    return jpeg + from_bytes[1]
