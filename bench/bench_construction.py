"""Building a collection from new data against copying the same arrays."""

import statistics
import subprocess
import sys
import time

import numpy as np
import pandas as pd

from common import Row, collect, print_table, ratio

import morvane.deps.kelmora  # noqa: F401  (starts the JVM)
from morvane.deps.kelmora.data_structures.cross_language.PythonObservationCollection import (
    PythonObservationCollection as POC,
)

N = 10_000_000
BIG = 100_000_000


def steady_ratio(subject, baseline, rounds=9, warm=2):
    """ratio() after warm rounds of both sides that are thrown away: the pages each side frees are
    touched again before the timed rounds, so a first touch of memory the host reclaimed is not
    charged to one side only; every round frees the one before it (collect)."""
    for _ in range(warm):
        collect()
        subject()
        collect()
        baseline()
    return ratio(subject, baseline, rounds=rounds, setup=collect)


def first_build():
    """In a fresh process, after the import: the first build of 10 observations over the second."""
    t = pd.Series(np.arange(10, dtype=np.int64))
    v = np.arange(10.0)
    times = []
    for _ in range(2):
        start = time.perf_counter()
        POC((t, v))
        times.append(time.perf_counter() - start)
    return times[0] / times[1]


def copy_rows(rng):
    """Building against numpy.copy of the same arrays, at 1 M, 10 M and 100 M ticks + float64."""
    for n, label, rounds in [(1_000_000, "1 M", 15), (N, "10 M", 9), (BIG, "100 M", 5)]:
        yield from copy_row(rng, n, label, rounds)
        collect()  # the arrays of the row went with its generator's frame


def copy_row(rng, n, label, rounds):
    ticks = pd.Series(np.cumsum(rng.integers(1, 1000, size=n)))
    values = rng.random(n)
    raw = ticks.to_numpy()

    def copy_both():
        np.copy(raw)
        np.copy(values)

    goal = 1.5 if n < N else 1.1
    yield Row("build, ticks + float64 (warm rounds)", "numpy.copy of ticks and values", f"{label} int64 + float64",
              steady_ratio(lambda: POC((ticks, values)), copy_both, rounds=rounds), goal)


def rows():
    rng = np.random.default_rng(1)
    yield from ten_million_rows(rng)
    collect()  # the arrays of those rows went with their generator's frame
    yield from copy_rows(rng)


def ten_million_rows(rng):
    ticks = pd.Series(np.cumsum(rng.integers(1, 1000, size=N)))
    values = rng.random(N)
    raw = ticks.to_numpy()
    iat = (int(np.diff(raw).min()), int(np.diff(raw).max()))

    def copy_both():
        np.copy(raw)
        np.copy(values)

    sizes = "10 M int64 + float64"
    yield Row("build from new data", "numpy.copy of ticks and values", sizes,
              ratio(lambda: POC((ticks, values)), copy_both, setup=collect), 2.0)
    yield Row("build with iat given", "numpy.copy of ticks and values", sizes,
              ratio(lambda: POC((ticks, values), iat=iat), copy_both, setup=collect), 1.6)

    m = 1_000_000
    keyed_ticks = pd.Series(raw[:m])
    keys = {f"k{i}": rng.random(m) for i in range(4)}

    def copy_five():
        np.copy(raw[:m])
        for v in keys.values():
            np.copy(v)

    yield Row("build, keyed storage with 4 float64 keys", "numpy.copy of the five arrays", "1 M int64 + 4 x float64",
              ratio(lambda: POC((keyed_ticks, keys)), copy_five, setup=collect), 2.5)
    yield Row("build, keyed storage with 4 float64 keys (warm rounds)", "numpy.copy of the five arrays",
              "1 M int64 + 4 x float64", steady_ratio(lambda: POC((keyed_ticks, keys)), copy_five, rounds=15), 1.5)

    bare = POC.__new__(POC)

    def diff_bounds():
        d = np.diff(raw)
        d.min(), d.max()

    yield Row("inter-arrival bounds (_calculate_iat)", "numpy.diff, then min and max", "10 M int64",
              ratio(lambda: bare._calculate_iat(ticks), diff_bounds), 0.5)

    # Each in its own process: the median over five processes.
    firsts = [float(subprocess.run([sys.executable, __file__, "--first"], capture_output=True, text=True,
                                   check=True).stdout.split()[-1]) for _ in range(5)]
    yield Row("first build in a fresh process (after import)", "the second such build", "10 int64 + float64",
              statistics.median(firsts), 3.0)


if __name__ == "__main__":
    if sys.argv[1:] == ["--first"]:
        print(first_build())
    else:
        print_table(rows())
