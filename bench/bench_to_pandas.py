"""to_pandas: with int ticks and with ns datetime ticks the index is a view of the collection's own
ticks, whatever the size; where the datetimes came in microseconds, one pass gives them back in
that unit, against pandas' own as_unit of the same index."""
import numpy as np
import pandas as pd

from common import Row, collect, print_table, ratio

import morvane.deps.kelmora  # noqa: F401  (starts the JVM)
from morvane.deps.kelmora.data_structures.cross_language.PythonObservationCollection import (
    PythonObservationCollection as POC,
)

N = 5_000_000
SMALL = 1_000
CALLS = 200  # O(1) calls are timed in batches


def instants(n, rng):
    """Irregular instants from 2020 on, in whole microseconds, as a DatetimeIndex of ns in a zone."""
    ns = 1_577_836_800 * 10**9 + np.cumsum(rng.integers(1, 1000, size=n)) * 1000
    return pd.DatetimeIndex(ns.view("M8[ns]")).tz_localize("UTC").tz_convert("Europe/Paris")


def rows():
    rng = np.random.default_rng(11)
    values = rng.random(N)
    ns_index = instants(N, rng)
    ints = POC((pd.Series(ns_index.asi8), values))
    small_ints = POC((pd.Series(ns_index.asi8[:SMALL]), values[:SMALL]))
    in_ns = POC((ns_index, values))
    in_us = POC((ns_index.as_unit("us"), values))
    regular = pd.date_range("2020-01-01", periods=N, freq="s", tz="Europe/Paris").as_unit("ns")
    with_freq = POC((regular, values))
    without_freq = pd.DatetimeIndex(regular, freq=None)

    def batch(c):
        def run():
            for _ in range(CALLS):
                c.to_pandas()
        return run

    yield Row("to_pandas, int ticks", "the same on 1 k ticks", f"{N // 10**6} M vs 1 k int64 + float64",
              ratio(batch(ints), batch(small_ints), setup=collect), 1.5)
    yield Row("to_pandas, ns datetime ticks (a view)", "to_pandas, int ticks",
              f"{N // 10**6} M datetime64[ns] + float64",
              ratio(batch(in_ns), batch(ints), setup=collect), 2.0)
    yield Row("to_pandas, us datetime ticks (one pass)", "pandas' as_unit('us') of the same ns index",
              f"{N // 10**6} M datetime64[us] + float64",
              ratio(in_us.to_pandas, lambda: ns_index.as_unit("us"), setup=collect), 1.2)
    yield Row("to_pandas, ns datetime ticks with a freq (checked in C)", "pandas' own check of the freq",
              f"{N // 10**6} M datetime64[ns], freq s",
              ratio(with_freq.to_pandas, lambda: pd.DatetimeIndex(without_freq, freq="s"), setup=collect), 0.2)


if __name__ == "__main__":
    print_table(rows())
