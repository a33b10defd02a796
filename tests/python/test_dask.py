"""Batches on a Dask cluster of worker processes on this machine (loopback only): the rows of
miravel-measure --format csv, in its order, even when a worker dies in the middle."""

import glob
import math
import os
import signal
import subprocess
import sys
import time

import numpy
import pytest

distributed = pytest.importorskip("distributed")

import miravel.dask
from conftest import CORPUS, MEASURE_COLUMNS, bits, corpus_folders, csv_rows, run_measure, write_bmp

WAIT = 120  # seconds: the longest any step of these tests may take


@pytest.fixture(scope="module")
def client():
    cluster = distributed.LocalCluster(
        n_workers=3, threads_per_worker=1, processes=True, host="127.0.0.1",
        dashboard_address=None, timeout=WAIT)
    client = distributed.Client(cluster, timeout=WAIT)
    try:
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
            assert got[["width", "height"]].isna().all() and all(math.isnan(got[m]) for m in MEASURE_COLUMNS)
        else:
            assert got["error"] is None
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
        assert computed.to_csv(**miravel.dask.CSV_OPTIONS) == run_measure(expanded)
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


def test_without_any_client_a_local_cluster_of_worker_processes_is_started(tmp_path):
    # In a fresh interpreter, where there is no default client; two workers stand in for one per
    # processor. The cluster must come up on loopback, measure, and go away within the bound.
    folder = tmp_path / "pictures"
    folder.mkdir()
    for index in range(3):
        write_bmp(folder / f"{index}.bmp", numpy.full((2, 3, 3), index * 100, numpy.uint8))
    script = tmp_path / "batch.py"
    script.write_text(
        "import sys, distributed, miravel.dask\n"
        "if __name__ == '__main__':\n"
        "    miravel._miravel.processors = lambda: 2\n"
        "    frame = miravel.dask.measure([sys.argv[1]])\n"
        "    client = distributed.default_client()\n"
        "    assert client is miravel.dask._own_client\n"
        "    assert client.scheduler.address.startswith('tcp://127.0.0.1:')\n"
        "    assert len(client.scheduler_info()['workers']) == 2\n"
        "    assert len(set(client.run(__import__('os').getpid).values())) == 2\n"
        f"    sys.stdout.write(frame.compute(timeout={WAIT}).to_csv(**miravel.dask.CSV_OPTIONS))\n"
        f"    cluster = client.cluster\n"
        f"    client.close(timeout={WAIT})\n"
        f"    cluster.close(timeout={WAIT})\n")
    done = subprocess.run([sys.executable, str(script), str(folder)], capture_output=True, text=True,
                          timeout=2 * WAIT)
    assert done.returncode == 0, done.stderr
    assert done.stdout == run_measure([str(folder)])
