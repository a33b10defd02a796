"""Names the module does not have: each line marked is an error for mypy --strict."""

import miravel
import miravel.dask

record = miravel.measure("photo.jpg")
print(record.luminance)  # error: attr-defined
record.red = 1.0  # error: misc
print(miravel.measure("photo.jpg").error)  # error: attr-defined
miravel.measure_pixel(b"")  # error: attr-defined
miravel.measure("photo.jpg", jobs=2)  # error: call-overload
miravel.dask.measure(["photo.jpg"], workers=2)  # error: call-arg
print(miravel.Error(53, "Файл не найден").code)  # error: attr-defined
