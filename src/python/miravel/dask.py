"""Batches on Dask: many files measured by the workers of a Dask cluster, one machine or many.

    >>> import miravel.dask
    >>> frame = miravel.dask.measure(["/data/archive", "/data/more/*.jpg"])
    >>> frame.compute().to_csv("measures.csv", **miravel.dask.CSV_OPTIONS)

    >>> lazy = miravel.dask.measure(["https://example.org/photos/*.jpg"], lazy=True)
    >>> lazy[lazy.brightness > 50].path.compute()

The frame has miravel-measure's CSV columns (path, width, height, red, green, blue,
brightness, contrast, sharpness, error) and error_number, one row per file in the order
miravel-measure lists them; a file that cannot be measured is a row whose error is
"NUMBER DESCRIPTION", whose error_number is NUMBER and whose other columns are missing.
"""

import decimal
import errno
import fnmatch
import glob
import os
import threading
import uuid

import pandas

__all__ = ["measure", "COLUMNS", "CSV_COLUMNS", "csv_number", "CSV_OPTIONS"]

CSV_COLUMNS = ["path", "width", "height", "red", "green", "blue", "brightness", "contrast",
               "sharpness", "error"]
COLUMNS = [*CSV_COLUMNS, "error_number"]
_MEASURES = CSV_COLUMNS[3:9]

# Error numbers of miravel-measure, for what goes wrong while a worker reads a URL.
_NOT_FOUND, _NOT_A_FILE, _NO_PERMISSION, _READ_FAILED, _NO_MEMORY = 53, 75, 70, 57, 7

_lock = threading.Lock()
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


# frame.to_csv(path, **CSV_OPTIONS) writes miravel-measure --format csv's bytes: its columns
# only, and a name that is not UTF-8 (held as surrogate escapes) written back as its own bytes.
# Written in binary mode, so that the same holds for a binary file object and for a Dask
# frame's partition files, which Dask otherwise opens as strict UTF-8 text.
CSV_OPTIONS = {"index": False, "columns": CSV_COLUMNS, "float_format": csv_number,
               "lineterminator": "\n", "encoding": "utf-8", "errors": "surrogateescape",
               "mode": "wb"}


# ---- The inputs: local paths (listed here by the program's own rules) and URLs -------------

def _protocol(entry):
    """The fsspec protocol of an input given as a URL ("http", "s3", ...), or None for a path."""
    if isinstance(entry, bytes):
        return None
    text = os.fspath(entry)
    if not isinstance(text, str) or "://" not in text:
        return None
    scheme = text.split("://", 1)[0]
    # Only a scheme of URL letters is one; "a://b" in a file name is still a name.
    if not scheme or not scheme[0].isalpha() or not all(c.isalnum() or c in "+-." for c in scheme):
        return None
    return scheme.lower()


def _is_glob(path):
    return glob.has_magic(path) and not os.path.lexists(path)


def _matches_parts(pattern, parts):
    """Whether the path components match the glob's as a local glob matches them: "*", "?" and
    "[...]" within one component, never a hidden name unless the pattern's is hidden too, and
    "**" for any number of components, none included."""
    if not pattern:
        return not parts
    if pattern[0] == "**":
        return any(_matches_parts(pattern[1:], parts[skip:]) for skip in range(len(parts) + 1)
                   if all(not part.startswith(".") for part in parts[:skip]))
    if not parts or (parts[0].startswith(".") and not pattern[0].startswith(".")):
        return False
    return fnmatch.fnmatchcase(parts[0], pattern[0]) and _matches_parts(pattern[1:], parts[1:])


def _url_matches(url, storage_options):
    """A URL glob's matches in byte order, each written as the URL is (the same beginning), or
    the URL itself when it has no magic or no match; each with the error already known for it
    (57 for a glob whose folder cannot be listed), 0 for none."""
    import fsspec.core

    if not glob.has_magic(url):
        return [(url, 0)]
    scheme, rest = url.split("://", 1)
    # The folder before the first component with magic, as given, and what it lists.
    parts = rest.split("/")
    first = next(i for i, part in enumerate(parts) if glob.has_magic(part))
    literal = f"{scheme}://" + "/".join(parts[:first]) + "/"
    pattern = parts[first:]
    fs, root = fsspec.core.url_to_fs(literal, **storage_options)
    depth = None if "**" in pattern else len(pattern)
    try:
        found = fs.find(root, maxdepth=depth, withdirs=False)
    except (FileNotFoundError, NotADirectoryError) as error:
        if _read_failed(error):
            return [(url, _READ_FAILED)]
        found = []
    except Exception:  # noqa: BLE001 - a listing that cannot be read (a page that is not UTF-8...)
        return [(url, _READ_FAILED)]
    # What the storage lists, as components below the folder ("http" lists whole URLs).
    base = fs._strip_protocol(root).rstrip("/") + "/"
    matches = []
    for entry in found:
        stripped = fs._strip_protocol(entry)
        if stripped.startswith(base):
            below = stripped[len(base):]
            if _matches_parts(pattern, below.split("/")):
                matches.append(literal + below)
    matches.sort(key=lambda m: m.encode("utf-8", "surrogateescape"))
    return [(match, 0) for match in matches] or [(url, 0)]


def _items(paths_or_globs, storage_options):
    """The files of a batch in miravel-measure's order: (path as bytes or URL as str, the
    error already known for it, 0 for none). Local paths are what miravel-measure's command
    line would hold (each glob replaced by its matches in byte order, a glob without a match
    kept as it is), listed by the program's own rules; URLs are read by the workers."""
    from . import _miravel

    if isinstance(paths_or_globs, (str, bytes, os.PathLike)):
        paths_or_globs = [paths_or_globs]
    items = []
    local = []

    def flush():
        if local:
            items.extend((path, error) for path, error in _miravel.expand_paths(local))
            local.clear()

    for entry in paths_or_globs:
        if _protocol(entry) is not None:
            flush()
            items.extend(_url_matches(os.fspath(entry), storage_options))
            continue
        path = os.fsencode(entry)
        if _is_glob(path):
            matches = sorted(glob.glob(path, recursive=True))
            local.extend(matches if matches else [path])
        else:
            local.append(path)
    flush()
    return items


# ---- On the worker ------------------------------------------------------------------------

def _worker():
    try:
        from distributed import get_worker

        return get_worker()
    except (ImportError, ValueError):
        return None


def _budget(worker):
    """The memory a task on this worker may still use, in bytes (0: no budget): what is left
    of the worker's limit, up to where its nanny would end it, beside all the worker holds now
    (a file's bytes read for the task included), shared by the tasks running on it now."""
    if worker is None or not getattr(getattr(worker, "memory_manager", None), "memory_limit", None):
        return 0
    import dask.config
    import psutil

    fraction = dask.config.get("distributed.worker.memory.terminate", 0.95) or 1.0
    held = psutil.Process().memory_info().rss
    state = getattr(worker, "state", None)
    running = max(1, len(getattr(state, "executing", ()) or ()))
    left = int(worker.memory_manager.memory_limit * fraction) - held
    # Never 0, which would mean no budget at all.
    return max(1, left // running)


def _read_failed(error):
    """True when a storage's "not found" stands for a read that failed: fsspec's HTTP storage
    raises FileNotFoundError for any failure (a refused connection, a 500), from its cause; a
    missing file's cause is a 404 or 410 answer."""
    cause = error.__cause__
    if cause is None or isinstance(cause, FileNotFoundError):
        return False
    return getattr(cause, "status", None) not in (404, 410)


def _read_url(url, storage_options, worker):
    """The bytes behind a URL, or (number, description) when they cannot be had."""
    import fsspec.core

    from . import _miravel

    try:
        # The file the URL names, a "*" in it included: its glob was expanded on the caller.
        fs, path = fsspec.core.url_to_fs(url, **storage_options)
        with fs.open(path, "rb") as file:
            size = getattr(file, "size", None)
            budget = _budget(worker)
            if budget and isinstance(size, int) and size > budget:
                return _NO_MEMORY, _miravel.error_description(_NO_MEMORY)
            return file.read()
    except FileNotFoundError as error:
        number = _READ_FAILED if _read_failed(error) else _NOT_FOUND
    except IsADirectoryError:
        number = _NOT_A_FILE
    except PermissionError:
        number = _NO_PERMISSION
    except MemoryError:
        number = _NO_MEMORY
    except Exception:  # noqa: BLE001 - whatever the storage raises is this file's read failure
        number = _READ_FAILED
    return number, _miravel.error_description(number)


def _measure_item(path, known_error, threads, storage_options, worker, thumbnail=False):
    """One file's outcome tuple: width, height, the six measures, error number, description
    (and with `thumbnail` the report's thumbnail, JPEG bytes)."""
    from . import _miravel

    if known_error:
        if isinstance(path, str):
            return (0, 0, *([0.0] * 6), known_error, _miravel.error_description(known_error))
        return _miravel.measure_path(path, known_error, threads, 0, thumbnail)
    if isinstance(path, str):
        data = _read_url(path, storage_options, worker)
        if isinstance(data, tuple):
            return (0, 0, *([0.0] * 6), *data)
        return _miravel.measure_bytes(data, threads, _budget(worker), thumbnail)
    return _miravel.measure_path(path, 0, threads, _budget(worker), thumbnail)


def _row(path, outcome, thumbnail=False):
    name = path if isinstance(path, str) else os.fsdecode(path)
    # The thumbnail's column, when asked for: the JPEG file's bytes, None for a failure.
    extra = [outcome[10] if outcome[8] == 0 and len(outcome) > 10 else None] if thumbnail else []
    if outcome[8] == 0:
        return [name, *outcome[:8], None, None, *extra]
    return [name, None, None, *([float("nan")] * 6), f"{outcome[8]} {outcome[9]}", outcome[8], *extra]


def _failed(number):
    from . import _miravel

    return (0, 0, *([0.0] * 6), number, _miravel.error_description(number))


def _task_history(topic):
    """What the scheduler knows of the running task: how many times a worker was lost while
    running it, and the task's own records (its topic's events)."""
    from distributed import get_client, get_worker

    key = get_worker().get_current_task()

    def history(dask_scheduler, key=key, topic=topic):
        task = dask_scheduler.tasks.get(key)
        return (getattr(task, "suspicious", 0),
                [message for _, message in dask_scheduler.get_events(topic)])

    # Defined here, so that it is sent by value: the scheduler need not have this package.
    return get_client().run_on_scheduler(history)


class _Progress:
    """A task run again after a worker was lost on it records with the scheduler which file it
    is measuring, each record acknowledged before the file is opened. A file on which such a run
    was lost (the second loss of the task at least) becomes an error row (7: such a loss is
    nearly always the worker's memory) and the task goes on with the next: the scheduler gives
    up on a task (KilledWorker, the whole batch lost) only after more losses than that. A
    task's first run records nothing: it costs one question to the scheduler."""

    def __init__(self, worker, token, start):
        self.client = None
        self.lost_on = set()
        if worker is None or token is None:
            return
        from distributed import get_client

        self.topic = f"miravel.dask-{token}-{start}"
        try:
            lost, records = _task_history(self.topic)
        except Exception:  # noqa: BLE001 - a scheduler that runs nothing sent: nothing kept
            return
        if not lost:
            return
        self.client = get_client()
        self.run = uuid.uuid4().hex
        # The last file each earlier recorded run started; a run that ended answers for none.
        runs = {}
        for record in records:
            if record.get("ended"):
                runs[record["run"]] = None
            elif runs.get(record["run"], 0) is not None:
                runs[record["run"]] = record["at"]
        self.lost_on = {at for at in runs.values() if at is not None}

    def skip(self, index):
        return index in self.lost_on

    def starting(self, index):
        if self.client is not None:
            self.client.log_event(self.topic, {"run": self.run, "at": index})

    def done(self):
        if self.client is not None:
            self.client.log_event(self.topic, {"run": self.run, "ended": True})


def _measure_partition(items, start, threads, storage_options=None, token=None, thumbnails=False):
    storage_options = storage_options or {}
    worker = _worker()
    progress = _Progress(worker, token, start)
    rows = []
    for offset, (path, known_error) in enumerate(items):
        if progress.skip(offset):
            outcome = _failed(_NO_MEMORY)
        else:
            progress.starting(offset)
            try:
                outcome = _measure_item(path, known_error, threads, storage_options, worker, thumbnails)
            except MemoryError:
                outcome = _failed(_NO_MEMORY)
            except Exception as error:  # noqa: BLE001 - one file's failure is its row, not the batch's
                number = {errno.ENOENT: _NOT_FOUND, errno.EACCES: _NO_PERMISSION}.get(
                    getattr(error, "errno", None), _READ_FAILED)
                outcome = _failed(number)
        rows.append(_row(path, outcome, thumbnails))
    progress.done()
    return _frame(rows, start, thumbnails)


def _frame(rows, start, thumbnails=False):
    frame = pandas.DataFrame(rows, columns=[*COLUMNS, "thumbnail"] if thumbnails else COLUMNS,
                             index=pandas.RangeIndex(start, start + len(rows)))
    return frame.astype({"path": object, "width": "Int64", "height": "Int64",
                         **{name: "float64" for name in _MEASURES}, "error": object,
                         "error_number": "Int64", **({"thumbnail": object} if thumbnails else {})})


# ---- On the caller ------------------------------------------------------------------------

def _current_client():
    """The client the caller has (the one it made, or the worker's inside a task), or None."""
    try:
        from distributed import get_client
    except ImportError:
        return None
    try:
        return get_client()
    except ValueError:
        return None


def _address_client(address):
    import distributed

    with _lock:
        client = _address_clients.get(address)
        if client is None or client.status not in ("running", "connecting", "newly-created"):
            # Like any Client made for an address, it becomes the default one.
            client = _address_clients[address] = distributed.Client(address)
        return client


def _partition_sizes(count, partition_size, threads):
    """Files a task: partition_size each (the last one the rest), or by default four tasks a
    worker thread (at most 64 files each) sharing the files as evenly as whole files go, so
    that every thread has the same work to the end (200 files on 15 threads: 60 tasks of 3 or
    4, not 50 of 4 that leave 10 threads idle while 5 measure a last task)."""
    if partition_size is not None:
        return [min(partition_size, count - start) for start in range(0, count, partition_size)]
    tasks = min(count, max(4 * max(1, threads), -(-count // 64)))
    return [count // tasks + (index < count % tasks) for index in range(tasks)]


def _checked_partition_size(partition_size):
    if partition_size is not None and (isinstance(partition_size, bool) or
                                       not isinstance(partition_size, int) or partition_size < 1):
        raise ValueError("partition_size must be a positive integer or None")


def _lazy_frame(items, sizes, threads, storage_options, thumbnails=False):
    import dask.dataframe

    if not items:
        return dask.dataframe.from_pandas(_frame([], 0, thumbnails), npartitions=1)
    starts = [sum(sizes[:index]) for index in range(len(sizes))]
    chunks = [items[start:start + size] for start, size in zip(starts, sizes)]
    # A name of its own for every batch: files measured again are read again, never taken from
    # an earlier batch's results still held by the cluster.
    token = uuid.uuid4().hex
    return dask.dataframe.from_map(
        _measure_partition, chunks, starts,
        args=(threads, dict(storage_options or {}), token, thumbnails), meta=_frame([], 0, thumbnails),
        divisions=(*starts, len(items) - 1), label="miravel-measure", token=token,
        enforce_metadata=False)


def _cluster_threads(client):
    return sum(client.nthreads().values()) or 1


def measure(paths_or_globs, client=None, partition_size=None, threads=1, *, lazy=False,
            storage_options=None, thumbnails=False):
    """Measures files, folders (their .jpg, .jpeg, .bmp and .gif files, as miravel-measure
    lists them), globs and URLs on a Dask cluster; returns a Dask DataFrame.

    paths_or_globs: local paths and globs (listed here, opened by the workers, so they must name
    the same files on every machine), and fsspec URLs (http://, https://, file://, memory://,
    s3:// ... wherever their fsspec package is installed; a glob in a URL expands here), each
    read whole by its worker and measured as miravel.measure_bytes measures it. `path` in the
    frame is the input as given (a glob's matches written the way the glob is).
    client: a distributed.Client, a scheduler's address ("tcp://host:8786"), or None for the
    client the caller has (distributed.get_client()). A client made here for an address
    becomes the default one, so frame.compute() runs there; with a client of your own that is
    not the default, use client.compute(frame).
    lazy: False, the frame is persisted on the client's cluster (its work starts at once); with
    no client at all, on a local cluster of one worker process per processor (127.0.0.1 only)
    that lives for this call alone, and the frame holds the results. True: nothing is computed
    until asked; the frame (known divisions) runs wherever it is computed, alone or inside a
    larger graph (the caller's client, or else Dask's local scheduler).
    partition_size: files per task (None: about four tasks per worker thread, at most 64 files
    each). threads: threads per picture on a worker (None: one per processor of the worker).
    storage_options: fsspec's options for the URLs (credentials, headers ...).
    thumbnails: True adds a last column "thumbnail": each picture's thumbnail for
    miravel.report (a JPEG file's bytes, made by the worker from the pixels it measured; None
    for a failure).
    On a worker each file gets as its memory budget what the worker may still use; a picture
    that needs more is an error row (7), and any failure of one file, a worker lost on it
    included, is that file's row: the others are kept.
    """
    import dask.dataframe

    from . import _miravel

    from . import _threads

    _checked_partition_size(partition_size)
    # Checked here, where a wrong call raises, not on the workers, where it would be rows.
    threads = _threads(threads)
    items = _items(paths_or_globs, dict(storage_options or {}))
    if isinstance(client, str):
        client = _address_client(client)
    elif client is None:
        client = _current_client()
    if partition_size is None:
        threads_here = _cluster_threads(client) if client is not None else _miravel.processors()
    else:
        threads_here = 1
    sizes = _partition_sizes(len(items), partition_size, threads_here)
    frame = _lazy_frame(items, sizes, threads, storage_options, bool(thumbnails))
    if lazy:
        return frame
    if client is not None:
        return client.persist(frame)
    return _measured_on_own_cluster(frame)


def _measured_on_own_cluster(frame):
    """The frame computed on a local cluster that ends with the call, as a frame in memory of
    the same partitions."""
    import dask.dataframe
    import distributed

    from . import _miravel

    # One single-threaded worker process per processor, listening on this machine only.
    with distributed.LocalCluster(n_workers=_miravel.processors(), threads_per_worker=1,
                                  processes=True, host="127.0.0.1",
                                  dashboard_address=None) as cluster, \
            distributed.Client(cluster, set_as_default=False) as client:
        divisions = frame.divisions
        computed = client.compute(frame).result()
    return dask.dataframe.from_pandas(computed, npartitions=1).repartition(divisions=divisions) \
        if len(divisions) > 2 else dask.dataframe.from_pandas(computed, npartitions=1)
