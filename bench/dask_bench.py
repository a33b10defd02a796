"""Throughput of miravel.dask over many 12 MP JPEGs, and where its time goes.

    photos: makes the folder (in --cache) and prints its path.
    local: a LocalCluster of one single-threaded worker process per processor against
           `miravel-measure DIR` (default jobs) on the same folder, in alternating rounds.
    hosts: run on the head of bench/dask_hosts_run.sh's hosts: the folder over HTTP, all the
           worker hosts against one of them, in alternating rounds.

Wall time on a shared machine moves with its load: each line gives processor time too, and each
round's ratio.
"""

import argparse
import os
import pathlib
import pickle
import resource
import statistics
import subprocess
import sys
import time

here = pathlib.Path(__file__).resolve().parent


def photos(cache, count):
    """count 12 MP photo-like JPEGs in a folder (8 different pictures, linked over and over)."""
    sys.path.insert(0, str(here))
    import make_photo

    cache.mkdir(parents=True, exist_ok=True)
    seeds = []
    for seed in range(1, 9):
        path = cache / f"photo-12mp-{seed}.jpg"
        if not path.exists():
            make_photo.photo_like(4000, 3000, seed).save(str(path) + ".tmp", "JPEG", quality=90, subsampling=2)
            os.replace(str(path) + ".tmp", path)
        seeds.append(path)
    folder = cache / f"folder{count}"
    folder.mkdir(exist_ok=True)
    for k in range(count):
        target = folder / f"img{k:04}.jpg"
        if not target.exists():
            os.link(seeds[k % len(seeds)], target)
    for path in seeds:
        path.read_bytes()
    return folder


def line(label, value, note=""):
    print(f"{label:<60} {value:>10}  {note}", flush=True)


def own_cpu():
    r = resource.getrusage(resource.RUSAGE_SELF)
    return r.ru_utime + r.ru_stime


def children_cpu():
    r = resource.getrusage(resource.RUSAGE_CHILDREN)
    return r.ru_utime + r.ru_stime


def cluster_cpu(client):
    """Processor seconds so far of the workers, the scheduler and this process (a scheduler in
    this process counted once)."""
    scheduler = client.run_on_scheduler(own_cpu) if client.run_on_scheduler(os.getpid) != os.getpid() else 0
    return sum(client.run(own_cpu).values()) + scheduler + own_cpu()


def breakdown(client, worker, inputs, storage_options=None):
    """Milliseconds a file on one worker, one after another: reading, measuring, pickling the
    row it gives."""
    def timed(inputs):
        import fsspec.core

        import miravel.dask
        from miravel import _miravel

        read = measure = pickled = 0.0
        for entry in inputs:
            start = time.perf_counter()
            if "://" in entry:
                fs, path = fsspec.core.url_to_fs(entry)
                with fs.open(path, "rb") as file:
                    data = file.read()
            else:
                with open(entry, "rb") as file:
                    data = file.read()
            read += time.perf_counter() - start
            start = time.perf_counter()
            outcome = _miravel.measure_bytes(data, 1)
            measure += time.perf_counter() - start
            start = time.perf_counter()
            pickle.dumps(miravel.dask._frame([miravel.dask._row(entry, outcome)], 0))
            pickled += time.perf_counter() - start
        n = len(inputs)
        return read / n * 1000, measure / n * 1000, pickled / n * 1000

    return client.submit(timed, inputs, workers=[worker], pure=False).result()


def local(args):
    import distributed

    import miravel.dask

    folder = photos(pathlib.Path(args.cache), args.files)
    processors = os.cpu_count()
    measure = str(pathlib.Path(args.build) / "bin" / "miravel-measure")
    print(f"{args.files} x 12 MP JPEG; {processors} processors; load average {os.getloadavg()[0]:.1f}; "
          f"{args.runs} alternating rounds (medians)\n")
    with distributed.LocalCluster(n_workers=processors, threads_per_worker=1, processes=True,
                                  host="127.0.0.1", dashboard_address=None) as cluster, \
            distributed.Client(cluster) as client:
        client.wait_for_workers(processors, timeout=300)
        # The workers import the module once, before the rounds.
        miravel.dask.measure([folder], client=client).compute()
        walls = {"cli": [], "dask": []}
        cpus = {"cli": [], "dask": []}
        shares = []
        for _ in range(args.runs):
            before, start = children_cpu(), time.perf_counter()
            subprocess.run([measure, "--no-progress", "--format", "csv", str(folder)], check=True,
                           stdout=subprocess.DEVNULL, timeout=3600)
            walls["cli"].append(time.perf_counter() - start)
            cpus["cli"].append(children_cpu() - before)
            before, start = cluster_cpu(client), time.perf_counter()
            with distributed.get_task_stream(client) as stream:
                miravel.dask.measure([folder], client=client).compute()
            walls["dask"].append(time.perf_counter() - start)
            cpus["dask"].append(cluster_cpu(client) - before)
            shares.append(stream_shares(stream.data, walls["dask"][-1], processors))
        report_pair("miravel-measure DIR (default jobs)", "miravel.dask.measure, LocalCluster", walls, cpus,
                    args.files, "target <= 1.3")
        compute, moved, rest = (statistics.median(s[i] for s in shares) for i in range(3))
        line("worker time measuring in tasks / moving results / the rest", f"{compute:.0%}",
             f"{moved:.1%} / {rest:.0%} (waiting on the scheduler, idle)")
        worker = next(iter(client.scheduler_info()["workers"]))
        sample = [str(p) for p in sorted(folder.iterdir())[:8]]
        read, measured, pickled = breakdown(client, worker, sample)
        line("one worker, a file: reading / measuring / pickling its row", f"{read:.1f} ms",
             f"{measured:.1f} ms / {pickled:.2f} ms")


def stream_shares(data, wall, workers):
    spent = {}
    for task in data:
        for part in task.get("startstops", ()):
            spent[part["action"]] = spent.get(part["action"], 0.0) + part["stop"] - part["start"]
    total = wall * workers
    compute = spent.get("compute", 0.0)
    moved = spent.get("transfer", 0.0) + spent.get("deserialize", 0.0)
    return compute / total, moved / total, max(0.0, 1 - (compute + moved) / total)


def report_pair(label_a, label_b, walls, cpus, files, target):
    a, b = list(walls)
    wa, wb = statistics.median(walls[a]), statistics.median(walls[b])
    ca, cb = statistics.median(cpus[a]), statistics.median(cpus[b])
    line(label_a, f"{wa:.2f} s", f"{files / wa:.1f} files/s; {ca / files * 1000:.0f} ms of processor a file")
    line(label_b, f"{wb:.2f} s", f"{files / wb:.1f} files/s; {cb / files * 1000:.0f} ms of processor a file")
    line("ratio of the wall times (medians)", f"{wb / wa:.2f} x", target)
    line("ratio of the processor times (medians)", f"{cb / ca:.2f} x")
    print("each round's wall ratio:", " ".join(f"{y / x:.2f}" for x, y in zip(walls[a], walls[b])), flush=True)


def hosts(args):
    import urllib.parse

    import distributed

    import miravel.dask

    folder = pathlib.Path(args.folder)
    names = sorted(p.name for p in folder.iterdir())
    urls = [f"{args.url}/{urllib.parse.quote(name)}" for name in names]
    with distributed.Client(args.scheduler, timeout=120) as client:
        client.wait_for_workers(args.workers, timeout=300)
        workers = sorted(client.scheduler_info()["workers"])
        one = workers[:1]
        print(f"{len(urls)} x 12 MP JPEG over HTTP; {len(workers)} worker hosts, 1 thread each;"
              f" {os.cpu_count()} processors shared; load average {os.getloadavg()[0]:.1f};"
              f" {args.runs} alternating rounds (medians)\n")
        miravel.dask.measure(urls[:len(workers) * 2], client=client, partition_size=1).compute()
        walls = {"one": [], "all": []}
        cpus = {"one": [], "all": []}
        shares = []
        for _ in range(args.runs):
            for name, chosen in (("one", one), ("all", workers)):
                # The default partitions, four a thread of the whole cluster.
                frame = miravel.dask.measure(urls, client=client, lazy=True)
                before, start = sum(client.run(own_cpu, workers=chosen).values()), time.perf_counter()
                with distributed.get_task_stream(client) as stream:
                    computed = client.compute(frame, workers=chosen, allow_other_workers=False).result()
                walls[name].append(time.perf_counter() - start)
                cpus[name].append(sum(client.run(own_cpu, workers=chosen).values()) - before)
                assert computed["error"].isna().all(), computed[computed["error"].notna()].head()
                if name == "all":
                    shares.append(stream_shares(stream.data, walls[name][-1], len(chosen)))
        w1, w6 = statistics.median(walls["one"]), statistics.median(walls["all"])
        c1, c6 = statistics.median(cpus["one"]), statistics.median(cpus["all"])
        line("1 worker host", f"{w1:.2f} s", f"{len(urls) / w1:.1f} files/s; workers' processor {c1:.1f} s")
        line(f"{len(workers)} worker hosts", f"{w6:.2f} s",
             f"{len(urls) / w6:.1f} files/s; workers' processor {c6:.1f} s")
        line(f"speed-up, {len(workers)} hosts against 1 (medians)", f"{w1 / w6:.2f} x", "target >= 3")
        print("each round's speed-up:", " ".join(f"{a / b:.2f}" for a, b in zip(walls["one"], walls["all"])))
        compute, moved, rest = (statistics.median(s[i] for s in shares) for i in range(3))
        line(f"{len(workers)} hosts: worker time in tasks / moving results / the rest", f"{compute:.0%}",
             f"{moved:.1%} / {rest:.0%} (waiting on the scheduler, idle)")
        read, measured, pickled = breakdown(client, one[0], urls[:8])
        line("one worker, a file: reading over HTTP / measuring / pickling", f"{read:.1f} ms",
             f"{measured:.1f} ms / {pickled:.2f} ms")


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("mode", choices=["photos", "local", "hosts"])
    parser.add_argument("--build")
    parser.add_argument("--runs", type=int, default=3)
    parser.add_argument("--files", type=int, default=200)
    parser.add_argument("--cache", default=os.environ.get(
        "MIRAVEL_BENCH_CACHE", os.path.join(os.environ.get("TMPDIR", "/tmp"), "miravel-bench")))
    parser.add_argument("--scheduler")
    parser.add_argument("--workers", type=int, default=6)
    parser.add_argument("--folder")
    parser.add_argument("--url")
    args = parser.parse_args()
    if args.build:
        sys.path.insert(0, str(pathlib.Path(args.build) / "python"))
    if args.mode == "photos":
        print(photos(pathlib.Path(args.cache), args.files))
    elif args.mode == "local":
        local(args)
    else:
        hosts(args)


if __name__ == "__main__":
    main()
