import os
from collections.abc import Iterable, Mapping
from typing import Any, SupportsIndex

import dask.dataframe
import distributed

__all__ = ["measure", "COLUMNS", "CSV_COLUMNS", "csv_number", "CSV_OPTIONS"]

_Path = str | bytes | os.PathLike[str] | os.PathLike[bytes]

CSV_COLUMNS: list[str]
COLUMNS: list[str]
CSV_OPTIONS: dict[str, Any]

def csv_number(value: float) -> str: ...
def measure(paths_or_globs: _Path | Iterable[_Path], client: distributed.Client | str | None = None,
            partition_size: int | None = None, threads: SupportsIndex | None = 1, *, lazy: bool = False,
            storage_options: Mapping[str, Any] | None = None,
            thumbnails: bool = False) -> dask.dataframe.DataFrame: ...
