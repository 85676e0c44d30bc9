"""Arrow export: pyarrow and polars read a collection over its own blocks, in a time that does not
grow with its size, against the same consumers reading pyarrow's arrays over the numpy arrays
themselves; DuckDB's scan of the collection against its scan of a pyarrow table of those arrays."""
import numpy as np
import pandas as pd
import polars as pl
import pyarrow as pa

from common import Row, collect, print_table, ratio

import morvane.deps.kelmora  # noqa: F401  (starts the JVM)
from morvane.deps.kelmora.data_structures.cross_language.PythonObservationCollection import (
    PythonObservationCollection as POC,
)

try:
    import duckdb
except ImportError:  # not built for every CPython
    duckdb = None

SIZES = [1_000_000, 10_000_000]
CALLS = 200  # O(1) calls are timed in batches


def batch(fn):
    def run():
        for _ in range(CALLS):
            fn()
    return run


def rows():
    rng = np.random.default_rng(7)
    largest = SIZES[-1]
    ticks = np.cumsum(rng.integers(1, 100, size=largest))
    values = rng.random(largest)
    made = {}
    for n in SIZES:
        c = POC((pd.Series(ticks[:n]), values[:n]))
        # The same arrays as numpy holds them: the collection's own, so both sides read one memory.
        t, v = c._time_ticks, c._values
        made[n] = c, t, v
        size = f"{n // 10**6} M int64 + float64"
        yield Row(f"pa.table(c), {n // 10**6} M", "pa.table of pa.array over the numpy arrays", size,
                  ratio(batch(lambda c=c: pa.table(c)),
                        batch(lambda t=t, v=v: pa.table({"time_tick": pa.array(t), "value": pa.array(v)})),
                        setup=collect), 1.1)
        yield Row(f"pl.DataFrame(c), {n // 10**6} M", "pl.DataFrame of that pa.table", size,
                  ratio(batch(lambda c=c: pl.DataFrame(c)),
                        batch(lambda t=t, v=v: pl.DataFrame(pa.table({"time_tick": pa.array(t),
                                                                      "value": pa.array(v)}))),
                        setup=collect), 1.1)
    small, large = made[SIZES[0]][0], made[largest][0]
    yield Row("pa.table(c), 10 M", "pa.table(c), 1 M", "O(1): nothing is copied",
              ratio(batch(lambda: pa.table(large)), batch(lambda: pa.table(small)), setup=collect), 1.1)
    yield Row("pl.DataFrame(c), 10 M", "pl.DataFrame(c), 1 M", "O(1): nothing is copied",
              ratio(batch(lambda: pl.DataFrame(large)), batch(lambda: pl.DataFrame(small)), setup=collect), 1.1)
    if duckdb is not None:
        c, t, v = made[largest]
        # One thread: the bench runs pinned to one core, where DuckDB's threads would only take turns.
        con = duckdb.connect(config={"threads": 1})

        # DuckDB finds the table by its name among the caller's locals.
        def of_collection(c=c):
            return con.sql("SELECT avg(value) FROM c").fetchone()

        same_arrays = pa.table({"time_tick": pa.array(t), "value": pa.array(v)})

        def of_arrays(arrays=same_arrays):
            return con.sql("SELECT avg(value) FROM arrays").fetchone()

        assert abs(of_collection()[0] - of_arrays()[0]) < 1e-9  # parallel sums add in their own order
        yield Row("DuckDB avg(value) of c, 10 M", "the same of a pa.table of the same arrays", "10 M float64",
                  ratio(of_collection, of_arrays, rounds=15, setup=collect), 1.1)

if __name__ == "__main__":
    print_table(rows())
