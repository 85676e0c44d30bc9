"""Hundreds of series, each built on a Dask worker and averaged there by Java, one JVM per worker.

Run with `make demo-distributed`, or `python examples/distributed.py --workers 4`.

Each task makes one series (the same for the same seed, in any process), builds a collection of
it, and has Java take the mean of the values of its middle half through a view and a stream
(demo.Reader.windowMean). Only the means travel back. The same work is then done in this process
alone, and the answers must be the same to the last bit.
"""
import argparse
import pathlib
import sys
import time

import numpy as np
import pandas as pd

# Worker processes import this file as they start: nothing here starts a JVM at import time.
HERE = pathlib.Path(__file__).resolve().parent
# Run as a script, this file's folder comes first on the path, and this file would be found as
# the package `distributed`.
sys.path[:] = [p for p in sys.path if pathlib.Path(p or ".").resolve() != HERE]
DEMO_JAR = str(HERE / "java" / "kelmora-demo.jar")
SECOND = 1_000_000_000


def series(seed, n):
    """One observation a second with a few seconds missing, and values around 20."""
    rng = np.random.default_rng(seed)
    ticks = np.cumsum(rng.choice([1, 1, 1, 2], size=n)) * SECOND
    return ticks, rng.normal(20.0, 3.0, size=n)


def mean_of_middle(seed, n):
    """Builds series `seed` and has Java average its middle half. Runs where it is called."""
    import jpype

    from morvane.deps.kelmora.data_structures.cross_language.PythonObservationCollection import (
        PythonObservationCollection,
    )

    ticks, values = series(seed, n)
    collection = PythonObservationCollection((pd.Series(ticks), values))
    return float(jpype.JClass("demo.Reader").windowMean(collection, int(ticks[n // 4]), int(ticks[3 * n // 4])))


def means_of_middles(seeds, n):
    """mean_of_middle for several series: one task, fewer round trips through the scheduler."""
    return [mean_of_middle(seed, n) for seed in seeds]


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    parser.add_argument("--workers", type=int, default=2, help="worker processes (default 2)")
    parser.add_argument("--threads-per-worker", type=int, default=1, help="task threads in each (default 1)")
    parser.add_argument("--series", type=int, default=300, help="number of series (default 300)")
    parser.add_argument("--ticks", type=int, default=10_000, help="observations in each (default 10,000)")
    parser.add_argument("--per-task", type=int, default=0,
                        help="series in each task (default: enough for 4 tasks on each worker thread)")
    args = parser.parse_args()
    per_task = args.per_task or max(1, -(-args.series // (4 * args.workers * args.threads_per_worker)))

    import jpype
    from distributed import Client, LocalCluster, wait

    jpype.addClassPath(DEMO_JAR)
    from morvane.deps.kelmora.dask import JVMPlugin  # starts this process's JVM too

    seeds = list(range(args.series))
    start = time.perf_counter()
    cluster = LocalCluster(n_workers=args.workers, threads_per_worker=args.threads_per_worker,
                           processes=True, dashboard_address=":0")
    client = Client(cluster)
    client.register_plugin(JVMPlugin(classpath=[DEMO_JAR]))
    started = time.perf_counter() - start
    print(f"{args.workers} workers of {args.threads_per_worker} thread(s), each with its JVM, "
          f"up in {started:.2f} s")

    try:
        # A small series on each worker first: the first Java calls of a JVM load classes.
        warm = [client.submit(mean_of_middle, 0, 100, pure=False, workers=[w])
                for w in client.scheduler_info()["workers"]]
        wait(warm, timeout=120)
        start = time.perf_counter()
        batches = [seeds[i:i + per_task] for i in range(0, len(seeds), per_task)]
        futures = client.map(means_of_middles, batches, n=args.ticks)
        _, not_done = wait(futures, timeout=600)
        if not_done:
            raise SystemExit(f"{len(not_done)} tasks did not finish in time")
        on_workers = [m for batch in client.gather(futures) for m in batch]
        distributed_s = time.perf_counter() - start
    finally:
        start = time.perf_counter()
        client.close()
        cluster.close()
        closed = time.perf_counter() - start
    print(f"{args.series} series of {args.ticks:,} observations, built and averaged on the workers "
          f"in {distributed_s:.2f} s ({len(batches)} tasks of up to {per_task} series)")
    print(f"workers stopped in {closed:.2f} s")

    mean_of_middle(0, 100)
    start = time.perf_counter()
    here = [mean_of_middle(seed, args.ticks) for seed in seeds]
    one_process_s = time.perf_counter() - start
    print(f"the same in this process alone: {one_process_s:.2f} s ({comparison(one_process_s, distributed_s)})")

    if on_workers != here:
        differ = sum(a != b for a, b in zip(on_workers, here))
        raise SystemExit(f"{differ} of {args.series} means differ between the workers and this process")
    print(f"all {args.series} means are the same; the first three: "
          + ", ".join(f"{m:.6f}" for m in on_workers[:3]))


def comparison(one_process_s, workers_s):
    """Which was faster, by a ratio of at least 1 (a ratio below 1 "as long" reads backwards)."""
    if one_process_s >= workers_s:
        return f"the workers were {one_process_s / workers_s:.1f} times as fast"
    return f"this process was {workers_s / one_process_s:.1f} times as fast as the workers"


if __name__ == "__main__":
    main()
