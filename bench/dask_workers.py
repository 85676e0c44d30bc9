"""What a Dask worker with its own JVM costs: start, first Java task, memory, stop.

    python bench/dask_workers.py [--workers 2] [--rounds 3]

Prints medians over the rounds, each round on fresh local clusters of worker processes, for three
set-ups: no JVM at all, the JVM started by the plugin, the JVM started by the first task.
"""
import argparse
import os
import statistics
import time



def java_task():
    """A collection of 1 M observations, streamed by Java."""
    import numpy as np
    import pandas as pd

    from morvane.deps.kelmora.data_structures.cross_language.PythonObservationCollection import (
        PythonObservationCollection,
    )
    c = PythonObservationCollection((pd.Series(np.arange(1_000_000) * 10), np.ones(1_000_000)))
    return c.stream().count()


def rss():
    import psutil
    return psutil.Process().memory_info().rss


def import_host():
    start = time.perf_counter()
    import morvane.deps.kelmora  # noqa: F401
    return time.perf_counter() - start


def one_round(workers, setup):
    from distributed import Client, LocalCluster, wait

    from morvane.deps.kelmora.dask import JVMPlugin

    out = {}
    start = time.perf_counter()
    cluster = LocalCluster(n_workers=workers, threads_per_worker=1, processes=True, dashboard_address=":0")
    client = Client(cluster)
    out["cluster up (s)"] = time.perf_counter() - start
    out["worker RSS without JVM (MiB)"] = statistics.median(client.run(rss).values()) / 2**20
    if setup == "plugin":
        start = time.perf_counter()
        client.register_plugin(JVMPlugin())
        out["register the plugin: every JVM up (s)"] = time.perf_counter() - start
        out["worker RSS with its JVM (MiB)"] = statistics.median(client.run(rss).values()) / 2**20
    elif setup == "import":
        out["JVM start on a worker: import of the host package (s)"] = statistics.median(
            client.run(import_host).values())
    if setup != "none":
        start = time.perf_counter()
        futures = [client.submit(java_task, pure=False, workers=[w]) for w in client.scheduler_info()["workers"]]
        wait(futures, timeout=300)
        out["first Java task on each worker (s)"] = time.perf_counter() - start
        out["worker RSS after a 1 M collection (MiB)"] = statistics.median(client.run(rss).values()) / 2**20
    start = time.perf_counter()
    client.close()
    cluster.close()
    out["close (s)"] = time.perf_counter() - start
    return out


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    parser.add_argument("--workers", type=int, default=2)
    parser.add_argument("--rounds", type=int, default=3)
    args = parser.parse_args()
    print(f"{args.workers} worker processes of 1 thread, {os.cpu_count()} cores, median of {args.rounds} rounds")
    for setup, title in [("none", "no JVM"), ("plugin", "JVM started by the plugin"),
                         ("task", "JVM started by the first task"), ("import", "JVM start timed on a worker")]:
        rounds = [one_round(args.workers, setup) for _ in range(args.rounds)]
        print(f"\n{title}:")
        for key in rounds[0]:
            print(f"  {key:55s} {statistics.median(r[key] for r in rounds):8.2f}")


if __name__ == "__main__":
    main()
