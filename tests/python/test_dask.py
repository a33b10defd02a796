"""Batches on a Dask cluster of worker processes on this machine (loopback only): the rows of
miravel-measure --format csv, in its order, even when a worker dies in the middle."""

import glob
import http.server
import io
import math
import struct
import os
import signal
import subprocess
import sys
import threading
import time
import urllib.parse

import numpy
import pandas
import pytest

distributed = pytest.importorskip("distributed")

import miravel
import miravel.dask
from conftest import (CORPUS, MEASURE, MEASURE_COLUMNS, bits, corpus_folders, csv_rows, row_mismatch, run_measure,
                      write_bmp)

import worker_faults

WAIT = 120  # seconds: the longest any step of these tests may take


@pytest.fixture(scope="module")
def client():
    cluster = distributed.LocalCluster(
        n_workers=3, threads_per_worker=1, processes=True, host="127.0.0.1",
        dashboard_address=None, timeout=WAIT)
    client = distributed.Client(cluster, timeout=WAIT)
    try:
        client.register_worker_plugin(worker_faults.Register())
        assert cluster.scheduler_address.startswith("tcp://127.0.0.1:")
        client.wait_for_workers(3, timeout=WAIT)
        assert all(address.startswith("tcp://127.0.0.1:") for address in client.scheduler_info()["workers"])
        yield client
    finally:
        client.close(timeout=WAIT)
        cluster.close(timeout=WAIT)


def assert_rows_match(frame, rows):
    assert list(frame.columns) == miravel.dask.COLUMNS
    assert list(frame.index) == list(range(len(rows)))
    for (_, got), row in zip(frame.iterrows(), rows):
        assert got["path"] == row["path"]
        if row["error"]:
            assert got["error"] == row["error"]
            assert got["error_number"] == int(row["error"].split()[0])
            assert got[["width", "height"]].isna().all() and all(math.isnan(got[m]) for m in MEASURE_COLUMNS)
        else:
            assert got["error"] is None and got["error_number"] is pandas.NA
            assert (str(got["width"]), str(got["height"])) == (row["width"], row["height"])
            assert [bits(got[m]) for m in MEASURE_COLUMNS] == [bits(float(row[m])) for m in MEASURE_COLUMNS]
    assert len(frame) == len(rows)


# The address comes last: the client made for it becomes the default one until it is closed.
@pytest.mark.parametrize("how", ["default client", "client", "address"])
def test_corpus_rows_are_miravel_measures_rows(client, how):
    good, questionable, bad = corpus_folders()
    inputs = [good, os.path.join(questionable, "*.gif"), bad, os.path.join(bad, "no such *.jpg")]
    # A glob stands for its matches in byte order; one without a match for itself.
    expanded = [good, *sorted(glob.glob(inputs[1])), bad, inputs[3]]
    rows = csv_rows(expanded)
    assert any(row["error"] for row in rows) and any(not row["error"] for row in rows)
    chosen = {"client": client, "address": client.scheduler.address, "default client": None}[how]
    if how == "default client":
        assert distributed.default_client() is client
    # The default size too: partitions of about four tasks per worker.
    size = None if how == "default client" else 7
    frame = miravel.dask.measure(inputs, client=chosen, partition_size=size)
    if size:
        assert frame.npartitions == -(-len(rows) // 7)
    else:
        assert 1 < frame.npartitions <= 4 * 3
    try:
        computed = frame.compute(timeout=WAIT)
        assert_rows_match(computed, rows)
        # Written out, the frame is miravel-measure's CSV text.
        written = io.BytesIO()
        computed.to_csv(written, **miravel.dask.CSV_OPTIONS)
        assert written.getvalue() == run_measure(expanded).encode("utf-8", "surrogateescape")
    finally:
        if how == "address":
            miravel.dask._address_clients.pop(chosen).close(timeout=WAIT)
    assert distributed.default_client() is client


def test_an_empty_batch_is_an_empty_frame(client, tmp_path):
    frame = client.compute(miravel.dask.measure([str(tmp_path)], client=client)).result(timeout=WAIT)
    assert list(frame.columns) == miravel.dask.COLUMNS and len(frame) == 0


def test_a_worker_killed_mid_batch_still_gives_every_row(client, tmp_path):
    # Pictures large enough that the batch lasts while a worker is ended.
    big = tmp_path / "noise.bmp"
    write_bmp(big, numpy.random.default_rng(3).integers(0, 256, (1200, 1600, 3), dtype=numpy.uint8))
    folder = tmp_path / "batch"
    folder.mkdir()
    for index in range(60):
        os.symlink(big, folder / f"{index:03}.bmp")
    if CORPUS.is_dir():
        for path in sorted(CORPUS.glob("bad/*"))[:4]:
            os.symlink(path, folder / path.name)
    rows = csv_rows([str(folder)])

    frame = miravel.dask.measure([str(folder)], client=client, partition_size=1)
    futures = distributed.futures_of(frame)
    deadline = time.monotonic() + WAIT
    victim = None
    while victim is None and time.monotonic() < deadline:
        processing = {worker: keys for worker, keys in client.processing().items() if keys}
        if sum(f.done() for f in futures) >= 3 and processing:
            victim = next(iter(processing))
        else:
            time.sleep(0.01)
    assert victim is not None, "the batch never got going"
    pid = client.run(os.getpid, workers=[victim])[victim]
    os.kill(pid, signal.SIGKILL)
    assert not all(f.done() for f in futures), "the batch ended before a worker could be killed"

    assert_rows_match(client.compute(frame).result(timeout=WAIT), rows)
    assert victim not in client.scheduler_info()["workers"]


def test_without_any_client_a_cluster_lives_for_the_call_alone(tmp_path):
    # In a fresh interpreter, where there is no client; two workers stand in for one per
    # processor. The call measures on a loopback cluster of worker processes and leaves nothing
    # behind: no default client, no Dask scheduler setting, no child process.
    folder = tmp_path / "pictures"
    folder.mkdir()
    for index in range(3):
        write_bmp(folder / f"{index}.bmp", numpy.full((2, 3, 3), index * 100, numpy.uint8))
    script = tmp_path / "batch.py"
    script.write_text(
        "import os, sys, dask, distributed, psutil, miravel.dask\n"
        "if __name__ == '__main__':\n"
        "    miravel._miravel.processors = lambda: 2\n"
        "    pids = set()\n"
        "    import distributed.deploy.local as local\n"
        "    started = local.LocalCluster.__init__\n"
        "    def init(self, *args, **kwargs):\n"
        "        assert kwargs['host'] == '127.0.0.1' and kwargs['n_workers'] == 2, kwargs\n"
        "        started(self, *args, **kwargs)\n"
        "        # The workers and their nannies (multiprocessing's resource tracker stays to the end).\n"
        "        pids.update(p.pid for p in psutil.Process().children(recursive=True)\n"
        "                    if 'resource_tracker' not in ' '.join(p.cmdline()))\n"
        "    local.LocalCluster.__init__ = init\n"
        "    frame = miravel.dask.measure([sys.argv[1]])\n"
        "    assert len(pids) >= 2, pids\n"
        "    try:\n"
        "        distributed.get_client()\n"
        "        raise SystemExit('a client was left behind')\n"
        "    except ValueError:\n"
        "        pass\n"
        "    assert dask.config.get('scheduler', None) is None\n"
        "    assert not [p for p in psutil.Process().children(recursive=True) if p.pid in pids and p.is_running()]\n"
        "    frame.compute().to_csv(sys.stdout.buffer, **miravel.dask.CSV_OPTIONS)\n")
    done = subprocess.run([sys.executable, str(script), str(folder)], capture_output=True, text=True,
                          timeout=2 * WAIT)
    assert done.returncode == 0, done.stderr
    assert done.stdout == run_measure([str(folder)])


# ---- Names that are not UTF-8, and the error columns ----------------------------------------

def write_names_folder(folder):
    """A folder whose names are not all UTF-8: a lone 0xFF byte, Windows-1251 text, and a file
    that is not a picture beside two that are."""
    folder.mkdir()
    pixels = numpy.arange(4 * 5 * 3, dtype=numpy.uint8).reshape(4, 5, 3)
    names = [b"b\xff.bmp", "Проба".encode("cp1251") + b".bmp", "ясно.bmp".encode()]
    for index, name in enumerate(names):
        write_bmp(folder / os.fsdecode(name), pixels + index)
    (folder / "text-not-a-picture.jpg").write_text("not a picture\n")
    return folder


@pytest.mark.parametrize("lazy", [False, True])
def test_the_one_file_csv_is_miravel_measures_bytes_for_any_name(client, tmp_path, lazy):
    folder = write_names_folder(tmp_path / "names")
    expected = subprocess.run([str(MEASURE), "--format", "csv", "--no-progress", str(folder)],
                              capture_output=True, timeout=WAIT).stdout
    assert b"\xff" in expected and "Проба".encode("cp1251") in expected
    frame = miravel.dask.measure([str(folder)], client=client, lazy=lazy)
    computed = client.compute(frame).result(timeout=WAIT)
    out = tmp_path / "out.csv"
    computed.to_csv(out, **miravel.dask.CSV_OPTIONS)
    assert out.read_bytes() == expected
    # One file a partition, each with the header: together the same rows.
    assert frame.npartitions > 1
    frame.to_csv(str(tmp_path / "part-*.csv"), compute_kwargs={"scheduler": client}, **miravel.dask.CSV_OPTIONS)
    parts = [(tmp_path / f"part-{i}.csv").read_bytes().split(b"\n", 1) for i in range(frame.npartitions)]
    header = expected.split(b"\n", 1)[0]
    assert all(head == header for head, _ in parts)
    assert header + b"\n" + b"".join(rows for _, rows in parts) == expected
    # The error number is a column of the frame, not of the CSV.
    assert b"error_number" not in expected
    errors = computed[computed["error"].notna()]
    assert list(errors["path"]) == [str(folder / "text-not-a-picture.jpg")]
    assert list(errors["error_number"]) == [481] and errors["error"].iloc[0].startswith("481 ")
    assert computed[computed["error"].isna()]["error_number"].isna().all()


# ---- Pictures behind URLs -------------------------------------------------------------------

@pytest.fixture(scope="module")
def http_folder(tmp_path_factory):
    """A folder served over HTTP on loopback, and the headers of every request it got."""
    folder = tmp_path_factory.mktemp("served")
    seen = []

    class Handler(http.server.SimpleHTTPRequestHandler):
        def __init__(self, *args, **kwargs):
            super().__init__(*args, directory=str(folder), **kwargs)

        def do_GET(self):
            seen.append(dict(self.headers))
            super().do_GET()

        def do_HEAD(self):
            seen.append(dict(self.headers))
            super().do_HEAD()

        def log_message(self, *args):
            pass

    server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), Handler)
    thread = threading.Thread(target=server.serve_forever, daemon=True)
    thread.start()
    try:
        yield folder, f"http://127.0.0.1:{server.server_address[1]}/", seen
    finally:
        server.shutdown()
        server.server_close()
        thread.join(timeout=WAIT)


def url_batch(folder):
    """Pictures for a batch behind URLs: the corpus's good and bad files where there is one,
    and pictures written here (a name with a space and Cyrillic letters among them)."""
    pixels = numpy.random.default_rng(7).integers(0, 256, (30, 40, 3), dtype=numpy.uint8)
    write_bmp(folder / "noise.bmp", pixels)
    write_bmp(folder / "с пробелом.bmp", pixels // 2)
    (folder / "text-not-a-picture.gif").write_text("GIF? no\n")
    if CORPUS.is_dir():
        for path in sorted(CORPUS.glob("good/*"))[:12] + sorted(CORPUS.glob("bad/*"))[:6]:
            (folder / path.name).write_bytes(path.read_bytes())
    return sorted(p.name for p in folder.iterdir() if p.is_file())


@pytest.mark.parametrize("scheme", ["http", "file"])
def test_urls_are_read_by_the_workers_and_measured_as_the_files_are(client, tmp_path, http_folder, scheme):
    if scheme == "http":
        folder, base, seen = http_folder
        if not any(folder.iterdir()):
            url_batch(folder)
        names = sorted(p.name for p in folder.iterdir() if p.is_file())
        quote = urllib.parse.quote
        options = {"headers": {"X-Miravel-Batch": "42"}}
    else:
        folder = tmp_path / "pictures"
        folder.mkdir()
        names = url_batch(folder)
        base, quote, options = folder.as_uri() + "/", lambda name: name, {}
    rows = csv_rows([str(folder / name) for name in names])
    urls = [base + quote(name) for name in names]
    missing = base + "no-such-picture.jpg"
    for row, url in zip(rows, urls):
        row["path"] = url
    rows.append({"path": missing, "error": "53 Файл не найден"})
    frame = miravel.dask.measure([*urls, missing], client=client, partition_size=5,
                                 storage_options=options)
    assert_rows_match(client.compute(frame).result(timeout=WAIT), rows)
    if scheme == "http":
        # What storage_options says reaches the reads, which are the workers'.
        assert seen and all(headers.get("X-Miravel-Batch") == "42" for headers in seen)


@pytest.mark.parametrize("pattern, expected", [
    ("memory://pictures/*.bmp", ["memory://pictures/a.bmp", "memory://pictures/b.bmp"]),
    ("memory://pictures/[b]*", ["memory://pictures/b.bmp", "memory://pictures/b.txt"]),
    ("memory://pictures/**/*.bmp", ["memory://pictures/a.bmp", "memory://pictures/b.bmp",
                                    "memory://pictures/deeper/c.bmp"]),
    ("memory://pictures/?.bmp", ["memory://pictures/a.bmp", "memory://pictures/b.bmp"]),
    ("memory://pictures/.*.bmp", ["memory://pictures/.hidden.bmp"]),
    ("memory://pictures/nothing-*.jpg", ["memory://pictures/nothing-*.jpg"]),
])
def test_a_glob_in_a_url_stands_for_its_matches_written_as_the_url_is(tmp_path, pattern, expected):
    # memory:// lives in this process: the lazy frame runs on Dask's local scheduler here.
    import fsspec

    memory = fsspec.filesystem("memory")
    contents = {"b.txt": b"not a picture"}
    # A hidden name matches only a pattern that starts with a dot, as in a local glob.
    for name, value in {"a.bmp": 10, "b.bmp": 20, "deeper/c.bmp": 30, ".hidden.bmp": 40}.items():
        write_bmp(tmp_path / "x.bmp", numpy.full((3, 2, 3), value, numpy.uint8))
        contents[name] = (tmp_path / "x.bmp").read_bytes()
    try:
        for name, data in contents.items():
            memory.pipe(f"/pictures/{name}", data)
        frame = miravel.dask.measure([pattern], lazy=True, partition_size=2)
        computed = frame.compute(scheduler="threads")
        assert list(computed["path"]) == expected
        for path, (_, row) in zip(expected, computed.iterrows()):
            name = path.rsplit("pictures/", 1)[1]
            if name not in contents:
                assert row["error_number"] == 53
            elif name.endswith(".bmp"):
                record = miravel.measure_bytes(contents[name])
                assert row["error"] is None
                assert [bits(row[m]) for m in MEASURE_COLUMNS] == [bits(getattr(record, m)) for m in MEASURE_COLUMNS]
            else:
                assert row["error_number"] == 481
    finally:
        memory.rm("/pictures", recursive=True)


def refused_port():
    """A loopback port nothing listens on (taken and let go at once)."""
    import socket

    with socket.socket() as probe:
        probe.bind(("127.0.0.1", 0))
        return probe.getsockname()[1]


@pytest.fixture
def served_odd_listing(tmp_path):
    """A folder over HTTP whose listing page is not UTF-8 (http.server writes a name's own
    bytes into it), beside a picture that can be read."""
    folder = tmp_path / "odd"
    folder.mkdir()
    write_bmp(folder / "good.bmp", numpy.full((3, 4, 3), 90, numpy.uint8))
    (folder / os.fsdecode(b"b\xff.bmp")).write_bytes((folder / "good.bmp").read_bytes())

    class Handler(http.server.SimpleHTTPRequestHandler):
        def __init__(self, *args, **kwargs):
            super().__init__(*args, directory=str(folder), **kwargs)

        def log_message(self, *args):
            pass

    server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), Handler)
    thread = threading.Thread(target=server.serve_forever, daemon=True)
    thread.start()
    try:
        yield folder, f"http://127.0.0.1:{server.server_address[1]}/"
    finally:
        server.shutdown()
        server.server_close()
        thread.join(timeout=WAIT)


@pytest.mark.parametrize("url, number", [
    ("{served}*.bmp", 57),               # a listing that cannot be read: the glob's row
    ("{served}no-such-picture.bmp", 53),
    ("http://127.0.0.1:{refused}/a.bmp", 57),    # no server: a read that failed, not a missing file
    ("http://127.0.0.1:{refused}/*.bmp", 57),
])
def test_a_url_that_cannot_be_read_is_its_own_error_row(served_odd_listing, url, number):
    folder, served = served_odd_listing
    url = url.format(served=served, refused=refused_port())
    good = served + "good.bmp"
    frame = miravel.dask.measure([good, url], lazy=True).compute(scheduler="threads")
    assert list(frame["path"]) == [good, url]
    assert frame["error_number"][0] is pandas.NA
    record = miravel.measure(folder / "good.bmp")
    assert [bits(frame[m][0]) for m in MEASURE_COLUMNS] == [bits(getattr(record, m)) for m in MEASURE_COLUMNS]
    assert frame["error_number"][1] == number
    assert frame["error"][1].startswith(f"{number} ")


# ---- The lazy form --------------------------------------------------------------------------

def counted_batch(folder, count):
    folder.mkdir()
    for index in range(count):
        write_bmp(folder / f"{index:02}.bmp", numpy.full((4, 4, 3), index * 9, numpy.uint8))
    return [f"counted://{folder}/{index:02}.bmp" for index in range(count)]


def reads(folder):
    return sorted(len(p.read_text()) for p in folder.glob("*.reads"))


@pytest.mark.parametrize("where", ["client", "local scheduler"])
def test_the_lazy_frame_reads_nothing_until_computed_and_fits_in_a_larger_graph(client, tmp_path, where):
    import dask
    import dask.dataframe

    worker_faults.register()
    folder = tmp_path / "lazy"
    urls = counted_batch(folder, 9)
    rows = csv_rows(sorted(str(p) for p in folder.glob("*.bmp")))
    for row, url in zip(rows, urls):
        row["path"] = url
    frame = miravel.dask.measure(urls, client=client, partition_size=2, lazy=True)
    assert frame.known_divisions and frame.divisions == (0, 2, 4, 6, 8, 8)
    assert reads(folder) == []
    # A larger graph: a column derived from the measures, and a frame joined on the index.
    labels = dask.dataframe.from_pandas(pandas.DataFrame({"label": [f"n{i}" for i in range(9)]}), npartitions=3)
    bigger = frame.assign(area=frame.width * frame.height).join(labels)
    bright = bigger[bigger.brightness > 20][["path", "area", "label"]]
    assert reads(folder) == []
    if where == "client":
        computed, whole = client.compute([bright, frame], sync=True)
    else:
        with dask.config.set(scheduler="threads"):
            computed, whole = dask.compute(bright, frame)
    assert_rows_match(whole, rows)
    expected = [(row["path"], 16, f"n{i}") for i, row in enumerate(rows) if float(row["brightness"]) > 20]
    assert expected and list(computed.itertuples(index=False, name=None)) == expected
    # One graph: each file read once for both results.
    assert reads(folder) == [1] * 9


# ---- No single file can lose the batch ----------------------------------------------------

@pytest.mark.parametrize("names, partition_size", [
    (["a.bmp", "kills-its-worker.bmp", "b.bmp"], 1),
    (["a.bmp", "b.bmp", "kills-its-worker.bmp", "c.bmp", "d.bmp"], 5),
    (["kills-its-worker-1.bmp", "a.bmp", "kills-its-worker-2.bmp", "b.bmp"], 4),
    (["a.bmp", "storage-fails.bmp", "b.bmp", "kills-its-worker.bmp"], 2),
])
def test_a_file_its_workers_are_lost_on_is_an_error_row_and_the_rest_are_kept(client, tmp_path, names, partition_size):
    folder = tmp_path / "lost"
    folder.mkdir()
    for index, name in enumerate(names):
        write_bmp(folder / name, numpy.full((3, 3, 3), 40 + index, numpy.uint8))
    faults = {worker_faults.KILLS_ITS_WORKER: "7 Недостаточно памяти",
              worker_faults.STORAGE_FAILS: "57 Ошибка ввода-вывода устройства"}
    measured = [name for name in names if not any(fault in name for fault in faults)]
    by_name = {row["path"]: row for row in csv_rows([str(folder / name) for name in measured])}
    rows = []
    for name in names:
        if name in measured:
            row = dict(by_name[str(folder / name)])
        else:
            row = {"error": next(error for fault, error in faults.items() if fault in name)}
        row["path"] = f"lost://{folder}/{name}"
        rows.append(row)
    frame = miravel.dask.measure([row["path"] for row in rows], client=client, partition_size=partition_size)
    assert_rows_match(client.compute(frame).result(timeout=4 * WAIT), rows)
    client.wait_for_workers(3, timeout=WAIT)


# ---- Memory: each task within what its worker may still use -------------------------------

def write_gif_screen(path, width, height):
    """A GIF of a few bytes whose logical screen is width x height: its one pixel is drawn on
    a picture of the whole screen, so a tiny file needs 4 bytes a pixel of the screen."""
    path.write_bytes(b"GIF89a" + struct.pack("<HHBBB", width, height, 0x80, 0, 0) + b"\0\0\0\xff\xff\xff"
                     + b"," + struct.pack("<HHHHB", 0, 0, 1, 1, 0) + b"\x02\x02\x44\x01\x00;")
    return path


@pytest.mark.parametrize("memory_limit, error", [(32_000_000, 7), (200_000_000, None), (None, None)])
@pytest.mark.parametrize("how", ["path", "bytes"])
def test_memory_limit_bounds_one_call(tmp_path, memory_limit, error, how):
    gif = write_gif_screen(tmp_path / "screen-4000x4000.gif", 4000, 4000)
    call = (lambda: miravel.measure(gif, memory_limit=memory_limit)) if how == "path" else \
        (lambda: miravel.measure_bytes(gif.read_bytes(), memory_limit=memory_limit))
    if error:
        with pytest.raises(miravel.MemoryLimitError) as raised:
            call()
        assert raised.value.number == error
    else:
        [row] = csv_rows([str(gif)])
        assert not row_mismatch(row, call())


@pytest.mark.parametrize("memory_limit", [0, -1, True, 1.5, "1GB"])
def test_memory_limit_is_a_positive_count_of_bytes(tmp_path, memory_limit):
    gif = write_gif_screen(tmp_path / "screen-2x2.gif", 2, 2)
    with pytest.raises(ValueError, match="memory_limit"):
        miravel.measure(gif, memory_limit=memory_limit)


def test_a_picture_larger_than_the_worker_may_hold_is_an_error_row_not_a_lost_worker(tmp_path):
    # One worker of 1 GB: the 20000 x 20000 screen needs 1.6 GB, which its nanny would end it
    # for; the 4000 x 4000 one (64 MB) fits beside what the worker holds.
    folder = tmp_path / "budget"
    folder.mkdir()
    write_gif_screen(folder / "a-screen-4000x4000.gif", 4000, 4000)
    write_gif_screen(folder / "b-screen-20000x20000.gif", 20000, 20000)
    write_bmp(folder / "c-small.bmp", numpy.full((5, 5, 3), 77, numpy.uint8))
    rows = csv_rows([str(folder)])
    assert not rows[1]["error"]
    rows[1] = {"path": rows[1]["path"], "error": "7 Недостаточно памяти"}
    urls = [folder.as_uri() + "/" + path.name for path in sorted(folder.iterdir())]
    url_rows = [dict(row, path=url) for row, url in zip(rows, urls)]
    with distributed.LocalCluster(n_workers=1, threads_per_worker=1, processes=True, host="127.0.0.1",
                                  dashboard_address=None, memory_limit="1GB", timeout=WAIT) as cluster, \
            distributed.Client(cluster, timeout=WAIT, set_as_default=False) as small:
        [before] = small.run(os.getpid).values()
        for inputs, expected in [([str(folder)], rows), (urls, url_rows)]:
            frame = miravel.dask.measure(inputs, client=small, partition_size=1)
            assert_rows_match(small.compute(frame).result(timeout=WAIT), expected)
        assert list(small.run(os.getpid).values()) == [before]


@pytest.mark.parametrize("keywords", [{"threads": 0}, {"threads": 1025}, {"threads": True}, {"threads": 1.0},
                                      {"partition_size": 0}, {"partition_size": True}, {"partition_size": 2.0}])
def test_a_wrong_call_raises_before_any_work(tmp_path, keywords):
    write_bmp(tmp_path / "a.bmp", numpy.full((2, 2, 3), 1, numpy.uint8))
    with pytest.raises(ValueError, match="threads|partition_size"):
        miravel.dask.measure([str(tmp_path)], lazy=True, **keywords)


def test_threads_none_is_every_processor_of_the_worker(client, tmp_path):
    folder = tmp_path / "one"
    folder.mkdir()
    write_bmp(folder / "a.bmp", numpy.random.default_rng(5).integers(0, 256, (40, 30, 3), dtype=numpy.uint8))
    frame = miravel.dask.measure([str(folder)], client=client, threads=None)
    assert_rows_match(client.compute(frame).result(timeout=WAIT), csv_rows([str(folder)]))


def test_what_a_worker_holds_is_not_in_its_tasks_budget(tmp_path):
    # A 9000 x 9000 screen needs about 340 MB: it fits in a 1 GB worker holding little, not in
    # one that holds 500 MB of results already.
    gif = write_gif_screen(tmp_path / "screen-9000x9000.gif", 9000, 9000)
    [row] = csv_rows([str(gif)])
    with distributed.LocalCluster(n_workers=1, threads_per_worker=1, processes=True, host="127.0.0.1",
                                  dashboard_address=None, memory_limit="1GB", timeout=WAIT) as cluster, \
            distributed.Client(cluster, timeout=WAIT, set_as_default=False) as small:
        def batch():
            return small.compute(miravel.dask.measure([str(gif)], client=small, lazy=True)).result(timeout=WAIT)

        assert_rows_match(batch(), [row])
        held = small.submit(lambda size: b"\x01" * size, 500_000_000, pure=False)
        assert small.submit(len, held).result(timeout=WAIT) == 500_000_000
        assert_rows_match(batch(), [{"path": row["path"], "error": "7 Недостаточно памяти"}])
        del held


@pytest.mark.parametrize("count, partition_size, threads, tasks", [
    (200, None, 15, 60),     # four tasks a thread, 3 or 4 files each
    (10, None, 15, 10),      # fewer files than that: one a task
    (10_000, None, 15, 157),  # never more than 64 files a task
    (9, 2, 15, 5),
    (9, 9, 15, 1),
])
def test_every_thread_gets_the_same_share_of_the_files(count, partition_size, threads, tasks):
    sizes = miravel.dask._partition_sizes(count, partition_size, threads)
    assert len(sizes) == tasks and sum(sizes) == count and max(sizes) <= 64
    if partition_size is None:
        assert max(sizes) - min(sizes) <= 1
    else:
        assert sizes[:-1] == [partition_size] * (tasks - 1) and 0 < sizes[-1] <= partition_size
