"""Building a collection from new data against copying the same arrays."""

import numpy as np
import pandas as pd

from common import Row, collect, print_table, ratio

import morvane.deps.kelmora  # noqa: F401  (starts the JVM)
from morvane.deps.kelmora.data_structures.cross_language.PythonObservationCollection import (
    PythonObservationCollection as POC,
)

N = 10_000_000




def rows():
    rng = np.random.default_rng(1)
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

    bare = POC.__new__(POC)

    def diff_bounds():
        d = np.diff(raw)
        d.min(), d.max()

    yield Row("inter-arrival bounds (_calculate_iat)", "numpy.diff, then min and max", "10 M int64",
              ratio(lambda: bare._calculate_iat(ticks), diff_bounds), 0.5)


if __name__ == "__main__":
    print_table(rows())
