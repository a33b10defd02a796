"""The Python module against miravel-measure: per picture, two Python threads against one, and a
Dask local cluster (one worker process per processor) against miravel-measure --jobs N over
200 photographs of 12 MP; then the scheduler's own cost per file. Prints medians and ratios.

    bench/python_run.sh [--preset NAME] [--runs N] [--files 200]

Wall-clock figures on a shared machine: other work moves them by several per cent; read the
ratios of neighbouring lines, and repeat.
"""

import argparse
import os
import pathlib
import re
import resource
import shutil
import statistics
import subprocess
import sys
import threading
import time

here = pathlib.Path(__file__).resolve().parent


# Worker processes of the local cluster start by importing this file: all work is in main().
def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--build", required=True)
    parser.add_argument("--runs", type=int, default=5)
    parser.add_argument("--files", type=int, default=200)
    parser.add_argument("--cache", default=os.environ.get("MIRAVEL_BENCH_CACHE",
                                                          os.path.join(os.environ.get("TMPDIR", "/tmp"), "miravel-bench")))
    args = parser.parse_args()

    build = pathlib.Path(args.build)
    sys.path.insert(0, str(build / "python"))
    os.environ["PYTHONPATH"] = os.pathsep.join(filter(None, [str(build / "python"), os.environ.get("PYTHONPATH")]))
    import miravel  # noqa: E402

    MEASURE = str(build / "bin" / "miravel-measure")
    cache = pathlib.Path(args.cache)
    cache.mkdir(parents=True, exist_ok=True)
    processors = os.cpu_count()


    def photo(seed):
        path = cache / f"photo-12mp-{seed}.jpg"
        if not path.exists():
            sys.path.insert(0, str(here))
            import make_photo
            make_photo.photo_like(4000, 3000, seed).save(str(path) + ".tmp", "JPEG", quality=90, subsampling=2)
            os.replace(str(path) + ".tmp", path)
        return path


    def median_time(run, count=args.runs):
        times = []
        for _ in range(count):
            start = time.perf_counter()
            run()
            times.append(time.perf_counter() - start)
        return statistics.median(times)


    def cli(*argv):
        subprocess.run([MEASURE, "--no-progress", "--format", "csv", *map(str, argv)], check=False,
                       stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, timeout=3600)


    def line(label, seconds, note=""):
        print(f"{label:<58} {seconds * 1000:10.1f} ms  {note}")


    print(f"module: {miravel.__file__}\nmiravel-measure: {MEASURE}")
    print(f"processors: {processors}; load average: {os.getloadavg()[0]:.1f}; runs: {args.runs} (medians)\n")

    # Per picture.
    picture = photo(1)
    picture.read_bytes()
    repeat = 10
    print(f"== per picture: one 12 MP JPEG, measured {repeat} times in a row")
    t_cli = median_time(lambda: cli("--jobs", 1, *[picture] * repeat)) / repeat
    t_mod = median_time(lambda: [miravel.measure(picture, threads=1) for _ in range(repeat)]) / repeat
    line("miravel-measure --jobs 1 (per file, one process for all)", t_cli)
    line("miravel.measure(path, threads=1)", t_mod, f"{t_mod / t_cli:.3f} x miravel-measure (target <= 1.05)")
    t_cli_one = median_time(lambda: cli(picture))
    t_mod_one = median_time(lambda: miravel.measure(picture))
    line("miravel-measure FILE (whole process, analysis on every core)", t_cli_one)
    line("miravel.measure(path) (analysis on every core)", t_mod_one, f"{t_mod_one / t_cli_one:.3f} x")
    data = picture.read_bytes()
    t_bytes = median_time(lambda: miravel.measure_bytes(data, threads=1))
    line("miravel.measure_bytes(contents, threads=1)", t_bytes, f"{t_bytes / t_cli:.3f} x miravel-measure --jobs 1")

    # The same per picture in instructions (callgrind), which the machine's load cannot move:
    # each run less a run on a one-pixel picture, so start-up costs drop out.
    if shutil.which("valgrind"):
        import struct
        small = cache / "photo-2mp.jpg"
        if not small.exists():
            sys.path.insert(0, str(here))
            import make_photo
            make_photo.photo_like(1600, 1200, 3).save(str(small), "JPEG", quality=90, subsampling=2)
        dot = cache / "one-pixel.bmp"
        dot.write_bytes(struct.pack("<2sIHHI", b"BM", 58, 0, 0, 54) +
                        struct.pack("<IiiHHIIiiII", 40, 1, 1, 1, 24, 0, 4, 2835, 2835, 0, 0) + b"\x00\x80\xff\x00")

        def instructions(*argv):
            done = subprocess.run(["valgrind", "--tool=callgrind", "--callgrind-out-file=/dev/null", *map(str, argv)],
                                  capture_output=True, text=True, timeout=3600)
            return int(re.search(r"Collected : (\d+)", done.stderr).group(1))

        def module_run(path):
            return [sys.executable, "-c", f"import miravel; miravel.measure({str(path)!r}, threads=1)"]

        cli_ir = instructions(MEASURE, "--jobs", 1, "--no-progress", small) - \
            instructions(MEASURE, "--jobs", 1, "--no-progress", dot)
        mod_ir = instructions(*module_run(small)) - instructions(*module_run(dot))
        print(f"{'instructions, 1600x1200 JPEG: miravel-measure --jobs 1':<58} {cli_ir / 1e6:10.1f} M")
        print(f"{'instructions, the same: miravel.measure(path, threads=1)':<58} {mod_ir / 1e6:10.1f} M"
              f"  {mod_ir / cli_ir:.4f} x miravel-measure")

    # Two Python threads.
    print("\n== the interpreter lock: 2 x 6 pictures (threads=1 each), one Python thread or two")
    pictures = [photo(1), photo(2)]


    def measure_all(paths):
        for path in paths:
            miravel.measure(path, threads=1)


    work = pictures * 3
    t_one = median_time(lambda: measure_all(work * 2), count=3)


    def two_threads():
        workers = [threading.Thread(target=measure_all, args=(work,)) for _ in range(2)]
        for worker in workers:
            worker.start()
        for worker in workers:
            worker.join()


    t_two = median_time(two_threads, count=3)
    line("one thread, 12 pictures", t_one)
    line("two threads, 6 pictures each", t_two, f"speed-up {t_one / t_two:.2f} (ideal 2)")

    # Dask against --jobs N.
    import distributed  # noqa: E402

    import miravel.dask  # noqa: E402

    folder = cache / f"folder{args.files}"
    folder.mkdir(exist_ok=True)
    seeds = [photo(s) for s in range(1, 9)]
    for k in range(args.files):
        target = folder / f"img{k:04}.jpg"
        if not target.exists():
            os.link(seeds[k % len(seeds)], target)
    for path in seeds:
        path.read_bytes()

    print(f"\n== {args.files} x 12 MP: Dask local cluster ({processors} worker processes, 1 thread each)"
          f" against miravel-measure --jobs {processors}")
    start = time.perf_counter()
    cluster = distributed.LocalCluster(n_workers=processors, threads_per_worker=1, processes=True,
                                       host="127.0.0.1", dashboard_address=None)
    client = distributed.Client(cluster)
    client.wait_for_workers(processors, timeout=120)
    t_start = time.perf_counter() - start

    def cluster_cpu():
        # Processor seconds of the workers, the scheduler and this process so far.
        def used():
            import resource
            r = resource.getrusage(resource.RUSAGE_SELF)
            return r.ru_utime + r.ru_stime
        # A local cluster's scheduler runs in this process: counted once.
        scheduler = client.run_on_scheduler(used) if client.run_on_scheduler(os.getpid) != os.getpid() else 0
        return sum(client.run(used).values()) + scheduler + used()

    def children_cpu():
        r = resource.getrusage(resource.RUSAGE_CHILDREN)
        return r.ru_utime + r.ru_stime

    try:
        # One round first: the workers import the module once.
        miravel.dask.measure([folder], client=client).compute()
        # Interleaved, so that the load of the machine drifting weighs on both sides alike.
        runs = {"cli": [], "dask": [], "dask1": []}
        cpu = {"cli": [], "dask": [], "dask1": []}
        for _ in range(args.runs):
            for name, run, meter in (
                    ("cli", lambda: cli("--jobs", processors, folder), children_cpu),
                    ("dask", lambda: miravel.dask.measure([folder], client=client).compute(), cluster_cpu),
                    ("dask1", lambda: miravel.dask.measure([folder], client=client, partition_size=1).compute(),
                     cluster_cpu)):
                before, start = meter(), time.perf_counter()
                run()
                runs[name].append(time.perf_counter() - start)
                cpu[name].append(meter() - before)
        t_jobs, t_dask, t_dask1 = (statistics.median(runs[k]) for k in ("cli", "dask", "dask1"))
        c_jobs, c_dask, c_dask1 = (statistics.median(cpu[k]) / args.files for k in ("cli", "dask", "dask1"))
        line(f"miravel-measure --jobs {processors}", t_jobs,
             f"{args.files / t_jobs:.1f} files/s; {c_jobs * 1000:.1f} ms of processor a file")
        line("miravel.dask.measure (default partitions)", t_dask,
             f"{args.files / t_dask:.1f} files/s, {t_jobs / t_dask:.2f} x the throughput (target >= 0.85);"
             f" {c_dask * 1000:.1f} ms of processor a file")
        line("miravel.dask.measure (partition_size=1)", t_dask1,
             f"{args.files / t_dask1:.1f} files/s, {t_jobs / t_dask1:.2f} x; {c_dask1 * 1000:.1f} ms of processor a file")
        print("each run's ratio (miravel-measure / Dask, default partitions):",
              " ".join(f"{a / b:.2f}" for a, b in zip(runs["cli"], runs["dask"])))
        line("starting the local cluster (not in the figures above)", t_start)
        idle_before = cluster_cpu()
        time.sleep(5)
        print(f"{'the idle cluster (heartbeats, event loops)':<58} {(cluster_cpu() - idle_before) / 5:10.2f}"
              " processor-seconds a second")

        # The scheduler's cost per file: files that take no time to measure.
        tiny = cache / "tiny"
        tiny.mkdir(exist_ok=True)
        count = 2000
        import struct
        one_pixel = (struct.pack("<2sIHHI", b"BM", 58, 0, 0, 54) +
                     struct.pack("<IiiHHIIiiII", 40, 1, 1, 1, 24, 0, 4, 2835, 2835, 0, 0) + b"\x00\x80\xff\x00")
        for k in range(count):
            target = tiny / f"t{k:04}.bmp"
            if not target.exists():
                target.write_bytes(one_pixel)
        print(f"\n== the scheduler's cost: {count} one-pixel BMP files (measuring them costs next to nothing)")
        t_tiny_cli = median_time(lambda: cli("--jobs", processors, tiny), count=3)
        t_tiny_1 = median_time(lambda: miravel.dask.measure([tiny], client=client, partition_size=1).compute(), count=3)
        t_tiny_64 = median_time(lambda: miravel.dask.measure([tiny], client=client, partition_size=64).compute(), count=3)
        print(f"{'miravel-measure --jobs ' + str(processors):<58} {t_tiny_cli / count * 1e6:10.1f} us a file")
        print(f"{'Dask, one file a task (partition_size=1)':<58} {t_tiny_1 / count * 1e6:10.1f} us a file")
        print(f"{'Dask, 64 files a task':<58} {t_tiny_64 / count * 1e6:10.1f} us a file")
    finally:
        client.close()
        cluster.close()


if __name__ == "__main__":
    main()
