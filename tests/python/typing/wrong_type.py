"""Arguments and results of the wrong types: each line marked is an error for mypy --strict."""

import numpy
import numpy.typing

import miravel
import miravel.dask

floats: numpy.typing.NDArray[numpy.float32] = numpy.zeros((4, 4, 3), numpy.float32)

miravel.measure(42)  # error: call-overload
miravel.measure_bytes("photo.jpg")  # error: call-overload
miravel.measure_pixels(floats)  # error: arg-type
miravel.measure_pixels(numpy.zeros((4, 4, 3), numpy.uint8), channels="RGBA")  # error: arg-type
miravel.measure("photo.jpg", threads=2.5)  # error: call-overload
miravel.measure("photo.jpg", threads="2")  # error: call-overload
miravel.result_text((1, 2, 3.0))  # error: arg-type
text: int = miravel.result_text(miravel.measure("photo.jpg"))  # error: assignment
width: str = miravel.measure("photo.jpg").width  # error: assignment
miravel.measure(open("photo.jpg"))  # error: call-overload
number: str = miravel.Error(53, "Файл не найден").number  # error: assignment
miravel.dask.measure(42)  # error: arg-type
