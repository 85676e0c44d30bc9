"""What a Dask worker with its own JVM costs: start, first Java task, memory, stop; and the time of
examples/distributed.py in one process against 2 and 4 workers.

    python bench/dask_workers.py [--workers 2] [--rounds 3] [--ticks 10000 100000]

Prints medians over the rounds, each round on fresh local clusters of worker processes, for three
set-ups: no JVM at all, the JVM started by the plugin, the JVM started by the first task. Then runs
the example (300 series) with 2 and 4 workers for each --ticks, and prints its times.
"""
import argparse
import os
import pathlib
import re
import statistics
import subprocess
import sys
import time

ROOT = pathlib.Path(__file__).resolve().parents[1]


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


def example(workers, ticks):
    """The example's own figures: (seconds on the workers, seconds in one process, cluster up, stop)."""
    proc = subprocess.run([sys.executable, str(ROOT / "examples" / "distributed.py"), "--workers", str(workers),
                           "--ticks", str(ticks)], env=dict(os.environ, PYTHONPATH=str(ROOT)),
                          capture_output=True, text=True, timeout=600, check=True)
    number = r"([0-9.]+) s"
    found = [float(re.search(pattern + number, proc.stdout).group(1))
             for pattern in [r"averaged on the workers in ", r"this process alone: ", r"up in ", r"stopped in "]]
    return found


def examples(rounds, ticks_list):
    print("\nexamples/distributed.py, 300 series, tasks of several series, 1 thread a worker "
          "(cluster start and stop not included):")
    print(f"  {'observations a series':>22} {'one process':>12} {'2 workers':>10} {'4 workers':>10}"
          f" {'ratio 1/2':>9} {'ratio 1/4':>9}")
    for ticks in ticks_list:
        runs = {w: [example(w, ticks) for _ in range(rounds)] for w in (2, 4)}
        alone = statistics.median(r[1] for w in runs for r in runs[w])
        on = {w: statistics.median(r[0] for r in runs[w]) for w in runs}
        print(f"  {ticks:>22,} {alone:>10.2f} s {on[2]:>8.2f} s {on[4]:>8.2f} s"
              f" {alone / on[2]:>9.1f} {alone / on[4]:>9.1f}")
    up = {w: statistics.median(r[2] for r in runs[w]) for w in runs}
    down = {w: statistics.median(r[3] for r in runs[w]) for w in runs}
    print("  cluster up with the plugin: " + ", ".join(f"{w} workers {up[w]:.2f} s" for w in up)
          + "; stopped: " + ", ".join(f"{w} workers {down[w]:.2f} s" for w in down))


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    parser.add_argument("--workers", type=int, default=2)
    parser.add_argument("--rounds", type=int, default=3)
    parser.add_argument("--ticks", type=int, nargs="*", default=[10_000, 100_000],
                        help="observations a series in the example runs (none: skip them)")
    args = parser.parse_args()
    print(f"{args.workers} worker processes of 1 thread, {os.cpu_count()} cores, median of {args.rounds} rounds")
    for setup, title in [("none", "no JVM"), ("plugin", "JVM started by the plugin"),
                         ("task", "JVM started by the first task"), ("import", "JVM start timed on a worker")]:
        rounds = [one_round(args.workers, setup) for _ in range(args.rounds)]
        print(f"\n{title}:")
        for key in rounds[0]:
            print(f"  {key:55s} {statistics.median(r[key] for r in rounds):8.2f}")
    if args.ticks:
        examples(args.rounds, args.ticks)


if __name__ == "__main__":
    main()
