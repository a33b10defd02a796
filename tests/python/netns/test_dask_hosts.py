"""Batches on a cluster of several hosts (network namespaces made by dask_hosts_test.sh): run on
the head, whose folder of pictures the worker hosts cannot see and which serves it over HTTP."""

import os
import pathlib
import subprocess
import sys
import time
import urllib.parse

import numpy
import pytest

sys.path.insert(0, str(pathlib.Path(__file__).resolve().parents[1]))

import distributed  # noqa: E402

import miravel.dask  # noqa: E402
from conftest import CORPUS, csv_rows, write_bmp  # noqa: E402
from test_dask import assert_rows_match  # noqa: E402

WAIT = 120
SCHEDULER = os.environ["MIRAVEL_SCHEDULER"]
PICTURES = pathlib.Path(os.environ["MIRAVEL_PICTURES_DIR"])
PICTURES_URL = os.environ["MIRAVEL_PICTURES_URL"]
WORKERS = int(os.environ["MIRAVEL_WORKERS"])
# Lists the processes of the worker host the last test ends.
LOST_HOST_PIDS = os.environ["MIRAVEL_LOST_HOST_PIDS"].split()
LOST_HOST_ADDRESS = os.environ["MIRAVEL_LOST_HOST_ADDRESS"]


@pytest.fixture(scope="module")
def client():
    with distributed.Client(SCHEDULER, timeout=WAIT) as client:
        client.wait_for_workers(WORKERS, timeout=WAIT)
        yield client


@pytest.fixture(scope="module")
def pictures():
    """The head's folder: the corpus's files where there is one, a few written here, and a run
    of larger pictures that keeps a batch going while a host is lost."""
    folder = PICTURES / "pictures"
    folder.mkdir(exist_ok=True)
    rng = numpy.random.default_rng(11)
    write_bmp(folder / "noise.bmp", rng.integers(0, 256, (40, 60, 3), dtype=numpy.uint8))
    write_bmp(folder / "с пробелом.bmp", numpy.full((9, 7, 3), 99, numpy.uint8))
    (folder / "text-not-a-picture.jpg").write_text("not a picture\n")
    if CORPUS.is_dir():
        for path in sorted(CORPUS.glob("good/*")) + sorted(CORPUS.glob("bad/*")):
            (folder / path.name).write_bytes(path.read_bytes())
    run = PICTURES / "run"
    run.mkdir(exist_ok=True)
    write_bmp(run / "big.bmp", rng.integers(0, 256, (1000, 1400, 3), dtype=numpy.uint8))
    for index in range(96):
        os.symlink("big.bmp", run / f"{index:02}.bmp")
    return folder, run


def urls_of(folder, names):
    return [f"{PICTURES_URL}/{folder.name}/{urllib.parse.quote(name)}" for name in names]


def test_the_workers_are_other_hosts_that_cannot_see_the_heads_folder(client, pictures):
    folder, _ = pictures
    assert folder.is_dir()
    seen = client.run(os.path.isdir, str(folder))
    assert len(seen) == WORKERS and not any(seen.values())
    hosts = {address.split("://")[1].rsplit(":", 1)[0] for address in seen}
    assert hosts == {f"10.231.0.{10 + n}" for n in range(1, WORKERS + 1)}


@pytest.mark.parametrize("form", ["URLs", "a glob in a URL"])
@pytest.mark.parametrize("lazy", [False, True])
def test_pictures_over_http_are_miravel_measures_rows(client, pictures, form, lazy):
    folder, _ = pictures
    names = sorted(p.name for p in folder.iterdir())
    urls = urls_of(folder, names)
    if form == "a glob in a URL":
        # The server's listing, in the byte order of the URLs it links to.
        order = sorted(range(len(names)), key=lambda i: urls[i].encode())
        names, urls = [names[i] for i in order], [urls[i] for i in order]
        inputs = [f"{PICTURES_URL}/{folder.name}/*"]
    else:
        inputs = urls
    rows = csv_rows([str(folder / name) for name in names])
    for row, url in zip(rows, urls):
        row["path"] = url
    frame = miravel.dask.measure(inputs, client=client, partition_size=4, lazy=lazy)
    if lazy:
        assert not distributed.futures_of(frame) and frame.known_divisions
    assert_rows_match(client.compute(frame).result(timeout=WAIT), rows)


def test_the_heads_own_paths_are_error_rows_53_and_the_batch_returns(client, pictures):
    folder, _ = pictures
    rows = csv_rows([str(folder)])
    for row in rows:
        row["error"] = "53 Файл не найден"
    frame = miravel.dask.measure([str(folder)], client=client, partition_size=3)
    assert_rows_match(client.compute(frame).result(timeout=WAIT), rows)


# Last: the cluster has one host fewer afterwards.
def test_a_worker_host_lost_mid_batch_still_gives_every_row_once(client, pictures):
    _, run = pictures
    names = sorted(p.name for p in run.iterdir())
    rows = csv_rows([str(run / name) for name in names])
    urls = urls_of(run, names)
    for row, url in zip(rows, urls):
        row["path"] = url
    frame = miravel.dask.measure(urls, client=client, partition_size=1)
    futures = distributed.futures_of(frame)
    deadline = time.monotonic() + WAIT
    lost = None
    while lost is None and time.monotonic() < deadline:
        busy = [w for w, keys in client.processing().items() if keys and LOST_HOST_ADDRESS in w]
        if sum(f.done() for f in futures) >= 3 and busy:
            lost = busy[0]
        else:
            time.sleep(0.01)
    assert lost is not None, "the batch never got going on the host to lose"
    pids = subprocess.run(LOST_HOST_PIDS, capture_output=True, text=True, timeout=WAIT).stdout.split()
    assert pids
    subprocess.run(["kill", "-9", *pids], timeout=WAIT, check=True)
    assert not all(f.done() for f in futures), "the batch ended before the host was lost"
    computed = client.compute(frame).result(timeout=WAIT)
    assert computed.index.is_unique
    assert_rows_match(computed, rows)
    deadline = time.monotonic() + WAIT
    while any(LOST_HOST_ADDRESS in w for w in client.scheduler_info()["workers"]):
        assert time.monotonic() < deadline, "the scheduler still counts the lost host"
        time.sleep(0.1)
