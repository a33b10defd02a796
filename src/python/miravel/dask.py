"""Batches on Dask: many files measured by the workers of a Dask cluster, one machine or many.

    >>> import miravel.dask
    >>> frame = miravel.dask.measure(["/data/archive", "/data/more/*.jpg"])
    >>> frame.compute().to_csv("measures.csv", index=False)

The frame has miravel-measure's CSV columns (path, width, height, red, green, blue,
brightness, contrast, sharpness, error), one row per file in the order miravel-measure lists
them; a file that cannot be measured is a row whose error is "NUMBER DESCRIPTION" and whose
other columns are missing.
"""

import decimal
import glob
import os
import threading

import pandas

__all__ = ["measure", "COLUMNS", "csv_number", "CSV_OPTIONS"]

COLUMNS = ["path", "width", "height", "red", "green", "blue", "brightness", "contrast",
           "sharpness", "error"]
_MEASURES = COLUMNS[3:9]

_lock = threading.Lock()
_own_client = None
_address_clients = {}


def csv_number(value):
    """A measure as miravel-measure's CSV spells it: the shortest digits that read back as the
    same double, in fixed or scientific notation, whichever is shorter (fixed on a tie)."""
    sign, digits, exponent = decimal.Decimal(repr(value)).normalize().as_tuple()
    digits = "".join(map(str, digits))
    count = len(digits)
    power = exponent + count - 1
    scientific = digits[0] + ("." + digits[1:] if count > 1 else "") + \
        f"e{'-' if power < 0 else '+'}{abs(power):02d}"
    if exponent >= 0:
        fixed = digits + "0" * exponent
    elif count + exponent > 0:
        fixed = digits[:count + exponent] + "." + digits[count + exponent:]
    else:
        fixed = "0." + "0" * (-exponent - count) + digits
    return ("-" if sign else "") + (fixed if len(fixed) <= len(scientific) else scientific)


# frame.to_csv(path, **CSV_OPTIONS) writes miravel-measure --format csv's text.
CSV_OPTIONS = {"index": False, "float_format": csv_number, "lineterminator": "\n"}


def _is_glob(path):
    return glob.has_magic(path) and not os.path.lexists(path)


def _inputs(paths_or_globs):
    """The command line miravel-measure would get: each glob replaced by its matches in byte
    order (as a shell does in the C locale), a glob without a match kept as it is."""
    if isinstance(paths_or_globs, (str, bytes, os.PathLike)):
        paths_or_globs = [paths_or_globs]
    paths = []
    for entry in paths_or_globs:
        path = os.fsencode(entry)
        if _is_glob(path):
            matches = sorted(glob.glob(path, recursive=True))
            paths.extend(matches if matches else [path])
        else:
            paths.append(path)
    return paths


def _frame(rows, start):
    frame = pandas.DataFrame(rows, columns=COLUMNS,
                             index=pandas.RangeIndex(start, start + len(rows)))
    frame = frame.astype({"path": object, "width": "Int64", "height": "Int64",
                          **{name: "float64" for name in _MEASURES}, "error": object})
    return frame


def _measure_partition(items, start, threads):
    from . import _miravel

    rows = []
    for path, known_error in items:
        outcome = _miravel.measure_path(path, known_error, threads)
        name = os.fsdecode(path)
        if outcome[8] == 0:
            rows.append([name, *outcome[:8], None])
        else:
            rows.append([name, None, None, *([float("nan")] * 6), f"{outcome[8]} {outcome[9]}"])
    return _frame(rows, start)


def _client(client):
    import distributed

    if client is not None and not isinstance(client, str):
        return client
    global _own_client
    with _lock:
        if isinstance(client, str):
            if client not in _address_clients:
                # Like any Client made for an address, it becomes the default one.
                _address_clients[client] = distributed.Client(client)
            return _address_clients[client]
        try:
            return distributed.default_client()
        except ValueError:
            pass
        if _own_client is None:
            from . import _miravel

            # One single-threaded worker process per processor, listening on this machine only.
            cluster = distributed.LocalCluster(
                n_workers=_miravel.processors(), threads_per_worker=1, processes=True,
                host="127.0.0.1", dashboard_address=None)
            _own_client = distributed.Client(cluster)
        return _own_client


def _default_partition_size(client, count):
    # About four tasks per worker thread, so a slow file or a lost worker leaves the others busy,
    # and at most 64 files a task.
    threads = sum(client.nthreads().values()) or 1
    return max(1, min(64, -(-count // (4 * threads))))


def measure(paths_or_globs, client=None, partition_size=None, threads=1):
    """Measures files, folders (their .jpg, .jpeg, .bmp and .gif files, as miravel-measure
    lists them) and globs on a Dask cluster; returns a Dask DataFrame, already being computed.

    client: a distributed.Client, a scheduler's address ("tcp://host:8786"), or None for the
    current default client or else a local cluster of one worker process per processor. A
    client made here (for an address, or the local cluster's) becomes the default one, so
    frame.compute() runs there; with a client of your own that is not the default, use
    client.compute(frame).
    partition_size: files per task (None: about four tasks per worker thread, at most 64 files
    each). threads: threads per picture on a worker.
    Paths are listed here and opened by the workers, so they must name the same files on every
    machine (shared storage mounted at the same place).
    """
    import dask.dataframe

    from . import _miravel

    if partition_size is not None and (isinstance(partition_size, bool) or
                                       not isinstance(partition_size, int) or partition_size < 1):
        raise ValueError("partition_size must be a positive integer or None")
    items = _miravel.expand_paths(_inputs(paths_or_globs))
    client = _client(client)
    if partition_size is None:
        partition_size = _default_partition_size(client, len(items))
    if not items:
        return client.persist(dask.dataframe.from_pandas(_frame([], 0), npartitions=1))
    starts = list(range(0, len(items), partition_size))
    chunks = [items[s:s + partition_size] for s in starts]
    frame = dask.dataframe.from_map(
        _measure_partition, chunks, starts, args=(threads,), meta=_frame([], 0),
        divisions=(*starts, len(items) - 1), label="miravel-measure", enforce_metadata=False)
    return client.persist(frame)
