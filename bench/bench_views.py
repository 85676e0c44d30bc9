"""Head, tail and sub sets cost the same whatever the size of the collection."""
import numpy as np
import pandas as pd

from common import Row, collect, print_table, ratio

import morvane.deps.kelmora  # noqa: F401  (starts the JVM)
from morvane.deps.kelmora.data_structures.cross_language.PythonObservationCollection import (
    PythonObservationCollection as POC,
)

CALLS = 2_000


def collection(n, rng):
    ticks = np.cumsum(rng.integers(1, 1000, size=n))
    return POC((pd.Series(ticks), rng.random(n))), ticks


def rows():
    rng = np.random.default_rng(9)
    big, big_ticks = collection(10_000_000, rng)
    small, small_ticks = collection(1_000, rng)

    def ranges(c, ticks):
        # Bounds at the same relative places, so both take views of proportional length.
        lo = ticks[len(ticks) // 4]
        hi = ticks[3 * len(ticks) // 4]

        def run():
            for _ in range(CALLS // 4):
                c.headSet(hi, True)
                c.tailSet(lo, False)
                c.subSet(lo, True, hi, False)
                c.subSet(lo, False, hi, True)
        return run

    yield Row("headSet/tailSet/subSet", "the same on 1 k ticks", "10 M vs 1 k ticks, float64",
              ratio(ranges(big, big_ticks), ranges(small, small_ticks), setup=collect), 1.2)


if __name__ == "__main__":
    print_table(rows())
