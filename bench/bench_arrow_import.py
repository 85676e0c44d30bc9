"""Building a collection from Arrow producers against numpy.copy of the same data: the import reads
the Arrow buffers in place, so the one copy is the one into the collection's blocks."""

import numpy as np
import pandas as pd
import polars as pl
import pyarrow as pa
from bench_construction import steady_ratio

from common import Row, print_table

import morvane.deps.kelmora  # noqa: F401  (starts the JVM)
from morvane.deps.kelmora.data_structures.cross_language.PythonObservationCollection import (
    PythonObservationCollection as POC,
)

N = 10_000_000


def rows():
    rng = np.random.default_rng(3)
    raw = np.cumsum(rng.integers(1, 1000, size=N))
    values = rng.random(N)

    def copy_both():
        np.copy(raw)
        np.copy(values)

    sizes = "10 M int64 + float64"
    ticks, vals = pl.Series(raw), pl.Series(values)
    yield Row("build from polars Series (ticks and values)", "numpy.copy of ticks and values", sizes,
              steady_ratio(lambda: POC((ticks, vals)), copy_both), 1.5)
    # Eight chunks each, copied chunk by chunk into one block, which the construction takes as the values'
    # or the ticks' block (one copy); the ticks' gap bounds then take one more pass, reading it.
    parts = np.array_split(np.arange(N), 8)
    chunked_ticks = pa.chunked_array([raw[p] for p in parts])
    chunked_values = pa.chunked_array([values[p] for p in parts])
    yield Row("build from pyarrow ChunkedArrays of 8 chunks", "numpy.copy of ticks and values", sizes,
              steady_ratio(lambda: POC((chunked_ticks, chunked_values)), copy_both), 1.5)
    yield Row("build, values of 8 chunks (ticks a polars Series)", "numpy.copy of ticks and values", sizes,
              steady_ratio(lambda: POC((ticks, chunked_values)), copy_both), 1.5)
    yield Row("build, ticks of 8 chunks (values a polars Series)", "numpy.copy of ticks and values", sizes,
              steady_ratio(lambda: POC((chunked_ticks, vals)), copy_both), 1.5)
    # The numpy route the import is to match: the same build from a pandas Series and an array.
    series = pd.Series(raw)
    yield Row("build from pandas Series + numpy (the same data)", "numpy.copy of ticks and values", sizes,
              steady_ratio(lambda: POC((series, values)), copy_both), None)


if __name__ == "__main__":
    print_table(rows())
